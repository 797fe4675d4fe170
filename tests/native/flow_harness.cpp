// Standalone checks of the flow code: the maximum flow and its cut against an
// independent Edmonds-Karp on random networks, and hand-derived values of the
// main graph, the gap heuristic and the parametric checks.
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flow/main_graph.h"
#include "flow/max_flow.h"

using kelto::MainGraph;
using kelto::MxFlowGraph;
using Arc = kelto::MxFlowGraph::ArcState;

namespace {

// The graph of K groups from the part of a K x K row-major weight matrix
// above the diagonal, every later group above the earlier one.
void construct(MainGraph& g, int K, const std::vector<double>& W,
               double epsilon) {
  g.Construct(K, epsilon, false);
  const std::size_t k = static_cast<std::size_t>(K);
  for (int i = 0; i + 1 < K; ++i)
    for (int j = i + 1; j < K; ++j)
      g.addEdge(i, j, -1, W[static_cast<std::size_t>(i) * k + j]);
}

// The pair of groups a, b (either order) of a full graph, and the direction
// a -> b of it.
std::size_t pairOf(const MainGraph& g, int a, int b) {
  return a < b ? g.pairIndex(a, b) : g.pairIndex(b, a);
}
double flowOf(const MainGraph& g, int a, int b) {
  return g.flow(pairOf(g, a, b), a > b);
}
double tensionOf(const MainGraph& g, int a, int b) {
  return g.tension(pairOf(g, a, b), a > b);
}
double capOf(const MainGraph& g, int a, int b) {
  return g.capacity(pairOf(g, a, b), a > b);
}
// Flow f on a -> b, -f on b -> a; likewise the tension.
void setFlow(MainGraph& g, int a, int b, double f) {
  if (a < b)
    g.setFlows(g.pairIndex(a, b), f, -f);
  else
    g.setFlows(g.pairIndex(b, a), -f, f);
}
void setTension(MainGraph& g, int a, int b, double t) {
  if (a < b)
    g.setTensions(g.pairIndex(a, b), t, -t);
  else
    g.setTensions(g.pairIndex(b, a), -t, t);
}

int passed = 0;
int failed = 0;
const char* currentCase = "";
unsigned long currentSeed = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::fprintf(stderr, "FAIL [%s, seed %lu]: %s\n", currentCase, currentSeed,
                 what.c_str());
  }
}

std::string str(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

void onAlarm(int) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf, "TIMEOUT in %s, seed %lu\n",
                        currentCase, currentSeed);
  if (write(2, buf, static_cast<size_t>(n)) < 0) _exit(3);
  _exit(2);
}

// ---------------------------------------------------------------------------
// Independent reference: Edmonds-Karp on a dense capacity matrix.

struct Reference {
  double value = 0;
  std::vector<char> sourceSide;  // reachable from s in the final residual
};

Reference edmondsKarp(std::vector<std::vector<double>> cap, int s, int t) {
  const int n = static_cast<int>(cap.size());
  std::vector<std::vector<double>> flow(n, std::vector<double>(n, 0.0));
  auto residual = [&](int u, int v) { return cap[u][v] - flow[u][v]; };
  Reference out;
  for (;;) {
    std::vector<int> prev(n, -1);
    prev[s] = s;
    std::deque<int> q{s};
    while (!q.empty() && prev[t] < 0) {
      int u = q.front();
      q.pop_front();
      for (int v = 0; v < n; ++v)
        if (prev[v] < 0 && residual(u, v) > 0) {
          prev[v] = u;
          q.push_back(v);
        }
    }
    if (prev[t] < 0) {
      out.sourceSide.assign(n, 0);
      for (int v = 0; v < n; ++v) out.sourceSide[v] = prev[v] >= 0;
      return out;
    }
    double b = DBL_MAX;
    for (int v = t; v != s; v = prev[v]) b = std::min(b, residual(prev[v], v));
    for (int v = t; v != s; v = prev[v]) {
      flow[prev[v]][v] += b;
      flow[v][prev[v]] -= b;
    }
    out.value += b;
  }
}

// The capacity matrix of a network, read through its arcs.
std::vector<std::vector<double>> capacities(const MxFlowGraph& g) {
  const int n = g.nnodes();
  std::vector<std::vector<double>> cap(n, std::vector<double>(n, 0.0));
  for (int v = 0; v < n; ++v)
    for (const Arc& a : g.arcs(v)) {
      double& c = cap[v][a.to];
      c = (c == DBL_MAX || a.cap == DBL_MAX) ? DBL_MAX : c + a.cap;
    }
  return cap;
}

double sourceOutflow(const MxFlowGraph& g) {
  double f = 0;
  for (const Arc& a : g.arcs(0)) f += a.flow;
  return f;
}

// Flow bounds, opposite flows and conservation at every member node.
void checkFeasible(const MxFlowGraph& g, double tol) {
  bool bounds = true, opposite = true, conserved = true;
  for (int v = 0; v < g.nnodes(); ++v) {
    double net = 0;
    for (const Arc& a : g.arcs(v)) {
      if (a.flow > a.cap + tol) bounds = false;
      if (a.flow != -a.reverseFlow) opposite = false;
      net += a.flow;
    }
    if (v >= 2 && std::fabs(net) > tol) conserved = false;
  }
  check(bounds, "flow within capacity");
  check(opposite, "flows of the two directions opposite");
  check(conserved, "flow conserved at members");
}

// ---------------------------------------------------------------------------
// Random networks: integer weights, 0 and unlimited included, each direction
// of a pair capped at its weight or free, so push-relabel and Edmonds-Karp
// must agree exactly.

void randomHandNetworks() {
  currentCase = "random networks vs Edmonds-Karp";
  const double choices[] = {0, 0, 1, 2, 3, 5, 8, DBL_MAX, DBL_MAX};
  for (unsigned long seed = 1; seed <= 20000; ++seed) {
    currentSeed = seed;
    alarm(5);
    std::mt19937_64 rng(seed);
    auto uni = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const int m = uni(1, 9);
    std::vector<int> members(m);
    for (int i = 0; i < m; ++i) members[i] = 3 * i + uni(0, 2);
    MainGraph graph;
    construct(graph, 3 * m, std::vector<double>(9 * m * m, 0.0), 0);
    const int density = uni(1, 10);
    for (int i = 0; i < m; ++i)
      for (int j = i + 1; j < m; ++j) {
        if (uni(1, 10) > density) continue;
        graph.addEdge(members[i], members[j], 0, choices[uni(0, 8)]);
        const std::size_t p = graph.pairIndex(members[i], members[j]);
        graph.setUnlimited(p, false, uni(0, 2) == 0);
        graph.setUnlimited(p, true, uni(0, 2) == 0);
      }
    std::vector<double> supply(m, 0.0);
    for (double& b : supply) b = uni(0, 2) == 0 ? 0 : uni(-12, 12);
    MxFlowGraph g(graph, members, supply);
    g.epsilon = 0;
    g.setFlowTo0();
    g.RunMaxFlow(0, 1);
    alarm(0);

    Reference ref = edmondsKarp(capacities(g), 0, 1);
    check(sourceOutflow(g) == ref.value,
          "max flow " + str(sourceOutflow(g)) + " vs " + str(ref.value));
    checkFeasible(g, 0);
    // The nodes the source reaches in the residual network are the same for
    // every maximum flow.
    std::vector<int> label = g.dfs(0, true);
    bool same = true;
    for (int v = 0; v < g.nnodes(); ++v)
      if ((label[v] < g.nnodes()) != static_cast<bool>(ref.sourceSide[v]))
        same = false;
    check(same, "residual source side equals the reference's");
    auto sets = g.GetSets(0);
    std::vector<int> joined = sets.first;
    joined.insert(joined.end(), sets.second.begin(), sets.second.end());
    std::sort(joined.begin(), joined.end());
    bool partition = joined == members;
    for (int x : sets.first)
      if (!ref.sourceSide[g.localIndex(x)]) partition = false;
    check(partition, "GetSets splits the members by the residual search");
    for (int v = 0; v < g.nnodes(); ++v)
      if (v != 0 && v != 1 && g.excess(v) != 0) {
        check(false, "member left with excess " + str(g.excess(v)));
        break;
      }
  }
}

// ---------------------------------------------------------------------------
// Random clusters of a main graph: the networks subGraph builds, with the
// capacities of both kinds of check, against Edmonds-Karp.

// The network of a cluster as a direct reading gives it: every member lists
// the other members in increasing order with the capacities and flows of the
// graph's pairs, then its source or sink arc for the supply from the flows'
// signs; the source and the sink list their arcs from the highest member
// down.
void checkSameArcs(MainGraph& graph, const MxFlowGraph& net,
                   const std::vector<int>& members, const std::vector<int>& sizes,
                   double slope) {
  const int K = graph.size();
  const int m = static_cast<int>(members.size());
  std::vector<double> supply;
  for (int u : members) {
    double s = 0;
    for (int v = 0; v < K; ++v) {
      if (v == u || std::binary_search(members.begin(), members.end(), v)) continue;
      const double f = flowOf(graph, u, v);
      const double sg = f > 0 ? 1.0 : (f < 0 ? -1.0 : 0.0);
      s = s - sg * graph.weight(u, v);
    }
    supply.push_back(s - static_cast<double>(sizes[u]) * slope);
  }
  bool same = true;
  std::vector<int> fromSource, toSink;
  for (int i = m; i-- > 0;) {
    if (supply[i] > 0) fromSource.push_back(i + 2);
    if (supply[i] < 0) toSink.push_back(i + 2);
  }
  for (int i = 0; i < m; ++i) {
    const std::vector<Arc> a = net.arcs(i + 2);
    const std::size_t inner = static_cast<std::size_t>(m - 1);
    if (a.size() != inner + (supply[i] != 0 ? 1 : 0)) {
      same = false;
      continue;
    }
    std::size_t k = 0;
    for (int j = 0; j < m; ++j) {
      if (j == i) continue;
      const int u = members[i], v = members[j];
      const Arc& x = a[k++];
      if (x.from != i + 2 || x.to != j + 2 || x.cap != capOf(graph, u, v) ||
          x.flow != flowOf(graph, u, v) || x.reverseCap != capOf(graph, v, u) ||
          x.reverseFlow != flowOf(graph, v, u))
        same = false;
    }
    if (supply[i] > 0 && (a[k].to != 0 || a[k].cap != 0 || a[k].reverseCap != supply[i]))
      same = false;
    if (supply[i] < 0 && (a[k].to != 1 || a[k].cap != -supply[i] || a[k].reverseCap != 0))
      same = false;
  }
  const std::vector<Arc> s = net.arcs(0), t = net.arcs(1);
  if (s.size() != fromSource.size() || t.size() != toSink.size()) {
    same = false;
  } else {
    for (std::size_t k = 0; k < s.size(); ++k)
      if (s[k].to != fromSource[k] || s[k].cap != supply[s[k].to - 2]) same = false;
    for (std::size_t k = 0; k < t.size(); ++k)
      if (t[k].to != toSink[k] || t[k].cap != 0 || t[k].reverseCap != -supply[t[k].to - 2])
        same = false;
  }
  check(same, "arcs and supplies as a direct reading gives them");
}

void randomClusters() {
  currentCase = "random clusters vs Edmonds-Karp";
  for (unsigned long seed = 1; seed <= 5000; ++seed) {
    currentSeed = seed;
    alarm(5);
    std::mt19937_64 rng(seed);
    auto uni = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    std::uniform_real_distribution<double> real(0.0, 3.0);
    const int K = uni(2, 12);
    std::vector<double> W(K * K, 0.0);
    for (int i = 0; i < K; ++i)
      for (int j = i + 1; j < K; ++j) W[i * K + j] = uni(0, 4) == 0 ? 0 : real(rng);
    MainGraph graph;
    construct(graph, K, W, 1e-10);
    // Earlier computations leave flows of either sign, or zero.
    for (int i = 0; i < K; ++i)
      for (int j = i + 1; j < K; ++j) {
        int r = uni(0, 3);
        double f = r == 0 ? 0 : (r == 1 ? 1 : -1) * real(rng);
        setFlow(graph, i, j, f);
      }
    std::vector<int> members;
    for (int k = 0; k < K; ++k)
      if (uni(0, 1)) members.push_back(k);
    if (members.empty()) members.push_back(uni(0, K - 1));
    std::vector<int> sizes(K);
    for (int& s : sizes) s = uni(1, 6);
    const double slope = real(rng) - 1.5;
    auto net = graph.subGraph(members, sizes, slope);
    checkSameArcs(graph, *net, members, sizes, slope);

    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0) {
        net->setMaxCapacity();
      } else {
        // Some arcs at their bound (tension w lambda = 1 on one direction),
        // the others free.
        for (std::size_t i = 0; i < members.size(); ++i)
          for (std::size_t j = i + 1; j < members.size(); ++j) {
            const int a = members[i], b = members[j];
            setTension(graph, a, b, uni(-1, 1));
            graph.setLambda(graph.pairIndex(a, b), 1.0 / graph.weight(a, b));
          }
        net->setCapacity();
      }
      net->setFlowTo0();
      net->RunMaxFlow(0, 1);
      Reference ref = edmondsKarp(capacities(*net), 0, 1);
      const double got = sourceOutflow(*net);
      const double tol = 1e-12 * (1 + std::fabs(ref.value));
      check(std::fabs(got - ref.value) <= tol,
            "cluster max flow " + str(got) + " vs " + str(ref.value));
      checkFeasible(*net, 1e-9);
      // The cut the residual search finds has the capacity of the flow.
      std::vector<int> label = net->dfs(0, true);
      double cut = 0;
      for (int v = 0; v < net->nnodes(); ++v)
        for (const Arc& a : net->arcs(v))
          if (label[v] < net->nnodes() && label[a.to] >= net->nnodes())
            cut += a.cap;
      check(std::fabs(cut - ref.value) <= 1e-9 * (1 + ref.value),
            "cut " + str(cut) + " vs flow " + str(ref.value));
    }
    alarm(0);
  }
}

// ---------------------------------------------------------------------------
// Main graph and subGraph on hand-made cases.

void mainGraphCases() {
  currentCase = "main graph";
  currentSeed = 0;
  {
    MainGraph g;
    construct(g, 2, {0, 2.5, 7, 0}, 0.1);  // only the upper triangle is read
    check(capOf(g, 1, 0) == 2.5 && flowOf(g, 1, 0) == 2.5 && capOf(g, 0, 1) == DBL_MAX &&
              flowOf(g, 0, 1) == -2.5 && g.weight(1, 0) == 2.5 && g.weight(0, 1) == 2.5,
          "K = 2: the upper group's arc has cap w and flow +w");
    check(tensionOf(g, 1, 0) == 0 && tensionOf(g, 0, 1) == 0 &&
              g.lambda(g.pairIndex(0, 1)) == 0 && g.epsilon() == 0.1,
          "K = 2 state");
  }
  {
    struct Case {
      int direction;
      double capAB, capBA, flowAB;
    };
    const Case cases[] = {{1, 3, DBL_MAX, 3}, {-1, DBL_MAX, 3, -3}, {0, 3, 3, 0}};
    for (const Case& c : cases) {
      MainGraph g;
      construct(g, 3, std::vector<double>(9, 1.0), 0);
      g.addEdge(2, 0, c.direction, 3);
      check(capOf(g, 2, 0) == c.capAB && capOf(g, 0, 2) == c.capBA &&
                flowOf(g, 2, 0) == c.flowAB && flowOf(g, 0, 2) == -c.flowAB,
            "addEdge direction " + std::to_string(c.direction));
    }
  }
  {
    // K = 4, weights w_ij = 1..6 in row order; cluster {1, 2} with group 0
    // below and group 3 above.
    const std::vector<double> W = {0, 1, 2, 3,  //
                                   0, 0, 4, 5,  //
                                   0, 0, 0, 6,  //
                                   0, 0, 0, 0};
    struct Case {
      const char* what;
      double flow13;  // flow left on 1 -> 3, if changed
      double cap1, cap2;  // expected source (+) or sink (-) capacity per member
    };
    // member 1: s = -1 + 5 = 4, b = 4 - 2 * 0.5 = 3; member 2: s = -2 + 6 = 4,
    // b = 4 - 3 * 0.5 = 2.5. With no flow on 1 -> 3: s = -1, b = -2.
    // With flow +5 on 1 -> 3 (group 3 now below 1): s = -6, b = -7.
    const Case cases[] = {{"initial flows", NAN, 3, 2.5},
                          {"zero flow outside", 0, -2, 2.5},
                          {"reversed flow outside", 5, -7, 2.5}};
    for (const Case& c : cases) {
      MainGraph g;
      construct(g, 4, W, 1e-9);
      if (!std::isnan(c.flow13)) {
        setFlow(g, 1, 3, c.flow13);
      }
      auto net = g.subGraph({1, 2}, {1, 2, 3, 4}, 0.5);
      check(net->nnodes() == 4 && net->localIndex(1) == 2 &&
                net->localIndex(2) == 3 && net->localIndex(0) == -1 &&
                net->groupIndex(0) == -1 && net->groupIndex(3) == 2,
            std::string(c.what) + ": node numbers");
      check(net->movement == 0.5 && net->epsilon == 1e-9 && net->lambda == 0,
            std::string(c.what) + ": movement and epsilon");
      // Member arcs come first and are the main graph's pairs: a flow the
      // network pushes is the graph's.
      const std::vector<Arc> a2 = net->arcs(2);
      const std::vector<Arc> a3 = net->arcs(3);
      check(a2.size() == 2 && a3.size() == 2 && a2[0].to == 3 && a3[0].to == 2 &&
                a2[0].cap == capOf(g, 1, 2) && a3[0].cap == capOf(g, 2, 1) &&
                a2[0].flow == flowOf(g, 1, 2),
            std::string(c.what) + ": member arcs");
      setFlow(g, 2, 1, 0.25);
      check(net->arcs(2)[0].flow == -0.25 && net->arcs(3)[0].flow == 0.25,
            std::string(c.what) + ": member arcs read the graph");
      auto supplyOf = [&](int node) {
        const Arc a = net->arcs(node).back();
        return a.to == 0 ? a.reverseCap : -a.cap;
      };
      check(supplyOf(2) == c.cap1 && supplyOf(3) == c.cap2,
            std::string(c.what) + ": supplies " + str(supplyOf(2)) + ", " +
                str(supplyOf(3)));
      check(a2.back().to == (c.cap1 > 0 ? 0 : 1), std::string(c.what) + ": side");
      if (c.cap1 > 0) {
        // Source arcs from the highest member down.
        const auto& s = net->arcs(0);
        check(s.size() == 2 && s[0].to == 3 && s[1].to == 2,
              "source arcs in decreasing order of member");
      }
    }
  }
  {
    // Zero supply: no arc to the source or the sink. Zero weight: inner arcs
    // of capacity 0 and unlimited, and no pull from outside.
    MainGraph g;
    construct(g, 3, {0, 0, 2, 0, 0, 0, 0, 0, 0}, 0);
    // member 0: s = 0 (weight 0 to group 1) + 2 (group 2 above) = 2; size 4,
    // slope 0.5 -> supply 0.
    auto net = g.subGraph({0, 1}, {4, 3, 1}, 0.5);
    check(net->arcs(2).size() == 1 && net->arcs(2)[0].to == 3,
          "zero supply gives no source or sink arc");
    check(net->arcs(2)[0].cap == DBL_MAX && net->arcs(3)[0].cap == 0,
          "zero weight pair");
    check(net->arcs(3).size() == 2 && net->arcs(3)[1].to == 1 &&
              net->arcs(3)[1].cap == 1.5,
          "member 1: s = 0, supply -1.5");
  }
  {
    // All groups in the cluster: supplies are -n * slope; K = 1 has no arcs.
    MainGraph g;
    construct(g, 3, std::vector<double>(9, 1.0), 0);
    auto net = g.subGraph({0, 1, 2}, {1, 2, 3}, -1);
    check(net->arcs(0).size() == 3 && net->arcs(0)[0].reverseCap == 0 &&
              net->arcs(0)[0].cap == 3 && net->arcs(0)[2].cap == 1,
          "whole cluster: supplies n * |slope|");
    MainGraph one;
    construct(one, 1, {5}, 0);
    auto single = one.subGraph({0}, {2}, 1.5);
    check(single->nnodes() == 3 && single->arcs(2).size() == 1 &&
              single->arcs(2)[0].to == 1 && single->arcs(2)[0].cap == 3,
          "K = 1: only the sink arc");
  }
}

// ---------------------------------------------------------------------------
// The push-relabel run on hand-traced networks.

// A network on all m groups of a graph: weights w[i][j] (i < j, row-major
// upper triangle of an m x m matrix) capped in both directions, and the
// members' supplies.
struct Hand {
  MainGraph graph;
  std::unique_ptr<MxFlowGraph> net;
  Hand(int m, const std::vector<double>& w, const std::vector<double>& supply) {
    graph.Construct(m, 0, false);
    for (int i = 0; i < m; ++i)
      for (int j = i + 1; j < m; ++j)
        graph.addEdge(i, j, 0, w[static_cast<std::size_t>(i) * m + j]);
    std::vector<int> members(m);
    for (int i = 0; i < m; ++i) members[i] = i;
    net = std::make_unique<MxFlowGraph>(graph, members, supply);
  }
};

// s -> a (5), a -> b (5 each way), b -> t (2). Traced by hand: a is
// relabelled to 1, b to 1 and 2; b pushes 3 back to a, whose label 1 is then
// alone: the gap lifts s, a and b to N + 1 = 5. a is relabelled to 6, pushes 3
// to b, b is relabelled to 7 and pushes them back to a, which returns them to
// the source.
void gapCase() {
  currentCase = "gap heuristic";
  Hand h(2, {0, 5, 0, 0}, {5, -2});
  MxFlowGraph& g = *h.net;
  g.RunMaxFlow(0, 1);
  check(g.arcs(0)[0].flow == 2 && flowOf(h.graph, 0, 1) == 2 &&
            flowOf(h.graph, 1, 0) == -2 && g.arcs(3)[1].flow == 2,
        "flows after the gap");
  check(g.distance(0) == 5 && g.distance(1) == 0 && g.distance(2) == 6 &&
            g.distance(3) == 7,
        "labels after the gap: " + std::to_string(g.distance(0)) + " " +
            std::to_string(g.distance(2)) + " " + std::to_string(g.distance(3)));
  check(g.excess(0) == 3 && g.excess(1) == 2, "excess returned to the source");
}

void smallRunCases() {
  currentCase = "small runs";
  {
    // No source arcs: nothing moves.
    Hand h(2, {0, 1, 0, 0}, {0, -4});
    h.net->RunMaxFlow(0, 1);
    check(flowOf(h.graph, 0, 1) == 0 && h.net->checkMax(0) && h.net->excess(1) == 0,
          "no source arcs: empty run, checkMax true");
  }
  {
    // A member whose only way on has capacity 0: lifted above N, its excess
    // returns, and the source arc stays unsaturated.
    Hand h(2, {0, 0, 0, 0}, {4, -4});
    h.graph.setUnlimited(h.graph.pairIndex(0, 1), true, true);
    MxFlowGraph& g = *h.net;
    g.epsilon = 1e-9;
    g.RunMaxFlow(0, 1);
    check(flowOf(h.graph, 0, 1) == 0 && g.arcs(0)[0].flow == 0 && g.excess(0) == 4,
          "capacity 0 carries nothing");
    check(g.distance(2) > g.nnodes(), "stuck member lifted above N");
    check(!g.checkMax(0), "unsaturated source arc");
    auto sets = g.GetSets(0);
    check(sets.first == std::vector<int>{0} && sets.second == std::vector<int>{1},
          "cut between the members");
  }
  {
    // Unlimited arcs pass what the source offers; checkMax uses epsilon.
    Hand h(3, {0, 0, 0, 0, 0, 0.75, 0, 0, 0}, {1, 0, -2});
    h.graph.setUnlimited(h.graph.pairIndex(0, 1), false, true);
    MxFlowGraph& g = *h.net;
    g.RunMaxFlow(0, 1);
    check(flowOf(h.graph, 0, 1) == 0.75 && flowOf(h.graph, 1, 2) == 0.75,
          "unlimited arc, limited by 0.75");
    g.epsilon = 0.25;
    check(g.checkMax(0), "short by exactly epsilon counts as saturated");
    g.epsilon = 0.2;
    check(!g.checkMax(0), "short by more than epsilon");
  }
}

// ---------------------------------------------------------------------------
// Tensions, capacities and validUntil on a two-member network: u = 0, v = 1.

struct Pair : Hand {
  explicit Pair(double w) : Hand(2, {0, w, 0, 0}, {0, 0}) {}
  std::size_t p() const { return graph.pairIndex(0, 1); }
  MxFlowGraph& g() { return *net; }
};

void parametricCases() {
  currentCase = "tensions and capacities";
  {
    // A pair never inside one cluster arrives with tension +-x w.
    Pair p(0.3);
    setFlow(p.graph, 0, 1, -0.3);
    p.g().updateTension(1.7);
    check(tensionOf(p.graph, 0, 1) == 1.7 * -0.3 && tensionOf(p.graph, 1, 0) == 1.7 * 0.3 &&
              p.graph.lambda(p.p()) == 1.7 && p.g().lambda == 1.7,
          "updateTension from the construction's state");
    setFlow(p.graph, 0, 1, 2);
    p.g().updateTension(2.2);
    check(tensionOf(p.graph, 0, 1) == 1.7 * -0.3 + (2.2 - 1.7) * 2,
          "tension follows the flow");
  }
  {
    struct Case {
      double tension, lambda, weight, eps, cap, reverseCap;
    };
    const Case cases[] = {
        {2, 1, 2, 1e-10, 2, DBL_MAX},        // at the bound: capped
        {-2, 1, 2, 1e-10, DBL_MAX, 2},       // at the lower bound: free
        {1.5, 1, 2, 1e-10, DBL_MAX, DBL_MAX},  // inside: free
        {2 - 1e-11, 1, 2, 1e-10, 2, DBL_MAX},  // within the relative tolerance
        {2 - 1e-9, 1, 2, 1e-10, DBL_MAX, DBL_MAX},
        {0, 0, 0, 1e-10, 0, 0},              // Dif(0, 0) = 0: capped at 0
        {0, 0, 5, 0, 5, 5},                  // level 0: every arc capped
    };
    for (const Case& c : cases) {
      Pair p(c.weight);
      setTension(p.graph, 0, 1, c.tension);
      p.graph.setLambda(p.p(), c.lambda);
      p.g().epsilon = c.eps;
      p.g().setCapacity();
      check(capOf(p.graph, 0, 1) == c.cap && capOf(p.graph, 1, 0) == c.reverseCap,
            "setCapacity at tension " + str(c.tension));
    }
  }
  {
    struct Case {
      double cap, tension, weight, newCap;
    };
    // Level 1, epsilon 1e-3: the bound less epsilon is weight - 1e-3; the
    // reverse direction, free, stays free.
    const Case cases[] = {
        {2, 1.9, 2, DBL_MAX},            // capped, left its bound
        {2, 1.9995, 2, 2},               // capped, still at it
        {DBL_MAX, 1.9995, 2, 2},         // free, reached its bound
        {DBL_MAX, 1.9, 2, DBL_MAX},      // free, still inside
        {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX},  // unlimited weight stays free
    };
    for (const Case& c : cases) {
      Pair p(c.weight);
      p.graph.setUnlimited(p.p(), false, c.cap == DBL_MAX);
      p.graph.setUnlimited(p.p(), true, true);
      setTension(p.graph, 0, 1, c.tension);
      p.graph.setLambda(p.p(), 1);
      p.g().epsilon = 1e-3;
      p.g().updateCapacity();
      check(capOf(p.graph, 0, 1) == c.newCap && capOf(p.graph, 1, 0) == DBL_MAX,
            "updateCapacity cap " + str(c.cap) + " tension " + str(c.tension));
    }
  }
  {
    struct Case {
      const char* what;
      double flow, tension, result, tensionAfter;
    };
    // weight 2, level 1: the bound grows at rate 2 from 2.
    const Case cases[] = {
        {"reaches the bound", 3, 1, 2, 1},       // 1 + (l - 1) 3 = 2 l at l = 2
        {"already beyond", 3, 3, -1, 2},         // put back on the bound
        {"grows with the bound", 2, 1, -1, 1},   // flow not above weight
        {"slower than the bound", 1.5, 1, -1, 1},
        {"falls onto the lower bound", -3, 1, 4, 1},  // through the opposite arc
        {"below the lower bound", -3, -3, -1, -2},    // put back on it
    };
    for (const Case& c : cases) {
      Pair p(2);
      setFlow(p.graph, 0, 1, c.flow);
      setTension(p.graph, 0, 1, c.tension);
      p.graph.setLambda(p.p(), 1);
      p.g().epsilon = 1e-10;
      const double r = p.g().validUntil();
      check(r == c.result && tensionOf(p.graph, 0, 1) == c.tensionAfter &&
                tensionOf(p.graph, 1, 0) == -c.tensionAfter,
            std::string("validUntil ") + c.what + ": " + str(r));
    }
    Pair p(2);
    setFlow(p.graph, 0, 1, 2 + 1e-10);
    p.graph.setLambda(p.p(), 1);
    p.g().epsilon = 1e-10;
    check(p.g().validUntil() == -1, "flow exactly at weight + epsilon sets no level");
  }
  {
    // Dif on a table of values.
    struct Case {
      double a, b, d;
    };
    const Case cases[] = {{0, 0, 0}, {0, -0.0, 0}, {1, 1, 0}, {2, 1, 0.5},
                          {-2, 2, 2}, {0, 3, 1},   {-4, -1, 0.75}};
    for (const Case& c : cases)
      check(kelto::Dif(c.a, c.b) == c.d && kelto::Dif(c.b, c.a) == c.d,
            "Dif(" + str(c.a) + ", " + str(c.b) + ")");
  }
}

// ---------------------------------------------------------------------------
// A pair's record holds one direction; the other must read back as the old
// two-record layout held it, down to the sign of a zero, which a level at
// -0 can carry into the path (the bound l w - t of a zero tension).

bool sameBits(double a, double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

void zeroSignCases() {
  currentCase = "signs of zeros";
  {
    struct Case {
      double forward, reverse;
    };
    const Case cases[] = {{0.0, -0.0}, {-0.0, 0.0}, {0.0, 0.0}, {-0.0, -0.0},
                          {1.5, -1.5}, {-2.0, 2.0}};
    for (const Case& c : cases) {
      Pair p(1);
      p.graph.setFlows(p.p(), c.forward, c.reverse);
      p.graph.setTensions(p.p(), c.reverse, c.forward);
      check(sameBits(flowOf(p.graph, 0, 1), c.forward) &&
                sameBits(flowOf(p.graph, 1, 0), c.reverse) &&
                sameBits(tensionOf(p.graph, 0, 1), c.reverse) &&
                sameBits(tensionOf(p.graph, 1, 0), c.forward),
            "flows " + str(c.forward) + ", " + str(c.reverse) + " read back");
    }
  }
  {
    // A flow pushed and pushed back leaves +0 both ways: s -> a (4), a <-> b
    // (5), b with no way on; b returns the 4 twice, the second time after
    // the gap, and a gives them back to the source.
    Hand h(2, {0, 5, 0, 0}, {4, 0});
    h.net->RunMaxFlow(0, 1);
    check(sameBits(flowOf(h.graph, 0, 1), 0.0) && sameBits(flowOf(h.graph, 1, 0), 0.0) &&
              h.net->excess(0) == 4,
          "flow pushed back: +0 in both directions");
  }
  {
    // Put back on its bound at level 0: tension 0 w = +0 on the arc, -(0 w)
    // = -0 on its reverse; a tension update at the same level keeps both
    // (+0 + +0 and -0 + -0).
    Pair p(2);
    setFlow(p.graph, 0, 1, 3);
    setTension(p.graph, 0, 1, 1);
    p.g().epsilon = 1e-10;
    check(p.g().validUntil() == -1 && sameBits(tensionOf(p.graph, 0, 1), 0.0) &&
              sameBits(tensionOf(p.graph, 1, 0), -0.0),
          "clamped at level 0: +0 and -0");
    p.g().updateTension(0);
    check(sameBits(tensionOf(p.graph, 0, 1), 0.0) &&
              sameBits(tensionOf(p.graph, 1, 0), -0.0),
          "tension update at level 0 keeps the signs");
    // From +0 both ways and a flow of -0.3 at level 0: -0 + +0 is +0.
    Pair q(0.3);
    setFlow(q.graph, 0, 1, -0.3);
    q.g().updateTension(0);
    check(sameBits(tensionOf(q.graph, 0, 1), 0.0) &&
              sameBits(tensionOf(q.graph, 1, 0), 0.0),
          "tension update from +0: +0 both ways");
  }
  {
    // Two arcs reach their bounds at level -0 with zero tensions, and the
    // bound w l - t is -0 on one (tension +0) and +0 on the other (tension
    // -0). The members list 0 -> 2 (bound -0 - +0 = -0) before 1 -> 0
    // (bound -0 - -0 = +0), so the next level is -0 + -0 = -0, also though
    // the pairs are taken in another order.
    Hand h(3, {0, 1, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0});
    setFlow(h.graph, 0, 2, 3);
    setFlow(h.graph, 1, 0, 3);
    setTension(h.graph, 0, 2, 0.0);
    h.graph.setTensions(h.graph.pairIndex(0, 1), 0.0, -0.0);
    h.graph.setLambda(h.graph.pairIndex(0, 1), -0.0);
    h.graph.setLambda(h.graph.pairIndex(0, 2), -0.0);
    const double r = h.net->validUntil();
    check(sameBits(r, -0.0), "first zero level in the members' order: " + str(r) +
                                 (std::signbit(r) ? " (-)" : " (+)"));
  }
}

// ---------------------------------------------------------------------------
// A whole check, by hand: groups 0 and 1 in a cluster of slope 2, group 2
// above with weights w02 = 3, w12 = 1, sizes 1. Member 0 supplies 3 - 2 = 1,
// member 1 takes 2 - 1 = 1, through the pair 0-1 of weight 0.5.
void checkSequence() {
  currentCase = "mxFlowNew and mxFlowUpdate";
  MainGraph g;
  construct(g, 3, {0, 0.5, 3, 0, 0, 1, 0, 0, 0}, 1e-10);
  auto net = g.subGraph({0, 1}, {1, 1, 1}, 2);
  // At level 1 the pair arrives at tension -0.5 on 0 -> 1. Capped at 0.5 it
  // cannot pass 1, so the second run frees 0 -> 1: its tension grows at rate 1
  // against a bound growing at 0.5, meeting it at 3.
  const double next = net->mxFlowNew(1);
  check(next == 3, "first check: next level " + str(next));
  check(tensionOf(g, 0, 1) == -0.5 && flowOf(g, 0, 1) == 1 && capOf(g, 0, 1) == DBL_MAX,
        "state after the first check");
  // At 3 the tension sits on its bound: capped again, the cluster splits.
  const double now = net->mxFlowUpdate(3);
  check(now == -2, "update: splits now, got " + str(now));
  check(tensionOf(g, 0, 1) == 1.5 && tensionOf(g, 1, 0) == -1.5 && capOf(g, 0, 1) == 0.5 &&
            capOf(g, 1, 0) == DBL_MAX,
        "tensions and capacities at the update");
  auto sets = net->GetSets(0);
  check(sets.first == std::vector<int>{0} && sets.second == std::vector<int>{1},
        "group 0 is pulled up, group 1 stays below");

  // With weight 1 between them the capped run passes everything: never.
  MainGraph strong;
  construct(strong, 3, {0, 1, 3, 0, 0, 1, 0, 0, 0}, 1e-10);
  auto whole = strong.subGraph({0, 1}, {1, 1, 1}, 2);
  check(whole->mxFlowNew(1) == -1, "strong pair never splits");
  // At level 0 every bound is 0: both runs are capped, so never or now.
  MainGraph zero;
  construct(zero, 3, {0, 0.5, 3, 0, 0, 1, 0, 0, 0}, 1e-10);
  auto atZero = zero.subGraph({0, 1}, {1, 1, 1}, 2);
  check(atZero->mxFlowNew(0) == -2, "level 0: splits at once");
}

}  // namespace

int main() {
  std::signal(SIGALRM, onAlarm);
  mainGraphCases();
  gapCase();
  smallRunCases();
  parametricCases();
  checkSequence();
  zeroSignCases();
  randomHandNetworks();
  randomClusters();
  std::printf("flow: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
