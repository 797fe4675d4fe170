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

using kelto::Edge;
using kelto::MainGraph;
using kelto::MaxFlowEdge;
using kelto::MxFlowGraph;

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
    for (const MaxFlowEdge& a : g.arcs(v)) {
      double& c = cap[v][a.to];
      c = (c == DBL_MAX || a.edge->cap == DBL_MAX) ? DBL_MAX : c + a.edge->cap;
    }
  return cap;
}

double sourceOutflow(const MxFlowGraph& g) {
  double f = 0;
  for (const MaxFlowEdge& a : g.arcs(0)) f += a.edge->flow;
  return f;
}

// Flow bounds, opposite flows and conservation at every member node.
void checkFeasible(const MxFlowGraph& g, double tol) {
  bool bounds = true, opposite = true, conserved = true;
  for (int v = 0; v < g.nnodes(); ++v) {
    double net = 0;
    for (const MaxFlowEdge& a : g.arcs(v)) {
      if (a.edge->flow > a.edge->cap + tol) bounds = false;
      if (a.edge->flow != -a.reverse->flow) opposite = false;
      net += a.edge->flow;
    }
    if (v >= 2 && std::fabs(net) > tol) conserved = false;
  }
  check(bounds, "flow within capacity");
  check(opposite, "flows of the two directions opposite");
  check(conserved, "flow conserved at members");
}

// ---------------------------------------------------------------------------
// Random networks built by hand: integer capacities, 0 and unlimited included,
// so push-relabel and Edmonds-Karp must agree exactly.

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
    MxFlowGraph g(members);
    std::deque<Edge> pool;  // the member pairs' Edges, as a main graph would
    const int density = uni(1, 10);
    for (int u = 2; u < m + 2; ++u)
      for (int v = u + 1; v < m + 2; ++v) {
        if (uni(1, 10) > density) continue;
        pool.emplace_back();
        Edge* uv = &pool.back();
        pool.emplace_back();
        Edge* vu = &pool.back();
        uv->cap = choices[uni(0, 8)];
        vu->cap = choices[uni(0, 8)];
        g.addMxFlowEdge(u, v, uv, vu);
        g.addMxFlowEdge(v, u, vu, uv);
      }
    for (int k = m + 1; k >= 2; --k) {
      int kind = uni(0, 2);
      if (kind == 1) g.addSourceSink(0, k, uni(0, 12));
      if (kind == 2) g.addSourceSink(k, 1, uni(0, 12));
    }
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

// The network of a cluster as a direct reading builds it: members in
// increasing order, each visiting every other group in increasing order,
// supplies from the flows' signs, then the source and sink arcs from the
// highest member down.
void checkSameArcs(MainGraph& graph, const MxFlowGraph& net,
                   const std::vector<int>& members, const std::vector<int>& sizes,
                   double slope) {
  MxFlowGraph direct(members);
  const int K = graph.size();
  std::vector<double> supply;
  for (int u : members) {
    double s = 0;
    for (int v = 0; v < K; ++v) {
      if (v == u) continue;
      Edge* e = graph.edge(u, v);
      const bool member = std::binary_search(members.begin(), members.end(), v);
      if (member && u < v) {
        direct.addMxFlowEdge(direct.localIndex(u), direct.localIndex(v), e,
                             graph.edge(v, u));
        direct.addMxFlowEdge(direct.localIndex(v), direct.localIndex(u),
                             graph.edge(v, u), e);
      } else if (!member) {
        const double sg = e->flow > 0 ? 1.0 : (e->flow < 0 ? -1.0 : 0.0);
        s = s - sg * e->weight;
      }
    }
    supply.push_back(s - static_cast<double>(sizes[u]) * slope);
  }
  for (int i = static_cast<int>(members.size()); i-- > 0;) {
    if (supply[i] > 0) direct.addSourceSink(0, i + 2, supply[i]);
    if (supply[i] < 0) direct.addSourceSink(i + 2, 1, -supply[i]);
  }
  bool same = true;
  for (int v = 0; v < net.nnodes(); ++v) {
    const auto& a = net.arcs(v);
    const auto& b = direct.arcs(v);
    if (a.size() != b.size()) {
      same = false;
      continue;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      const bool inner = a[i].from >= 2 && a[i].to >= 2;
      if (a[i].from != b[i].from || a[i].to != b[i].to ||
          (inner && (a[i].edge != b[i].edge || a[i].reverse != b[i].reverse)) ||
          a[i].edge->cap != b[i].edge->cap || a[i].reverse->cap != b[i].reverse->cap)
        same = false;
    }
  }
  check(same, "arcs and supplies as a direct construction gives them");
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
        graph.edge(i, j)->flow = f;
        graph.edge(j, i)->flow = -f;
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
        // Some arcs at their bound, the others free.
        for (int v = 2; v < net->nnodes(); ++v)
          for (const MaxFlowEdge& a : net->arcs(v))
            if (a.to >= 2) a.edge->tension = uni(0, 1) ? 0.0 : 1.0;
        for (int v = 2; v < net->nnodes(); ++v)
          for (const MaxFlowEdge& a : net->arcs(v))
            if (a.to >= 2) a.edge->lambda = 1.0 / a.edge->weight;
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
        for (const MaxFlowEdge& a : net->arcs(v))
          if (label[v] < net->nnodes() && label[a.to] >= net->nnodes())
            cut += a.edge->cap;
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
    const Edge* up = g.edge(1, 0);
    const Edge* down = g.edge(0, 1);
    check(up->cap == 2.5 && up->flow == 2.5 && down->cap == DBL_MAX &&
              down->flow == -2.5 && up->weight == 2.5 && down->weight == 2.5,
          "K = 2: the upper group's arc has cap w and flow +w");
    check(up->tension == 0 && up->lambda == 0 && g.epsilon() == 0.1, "K = 2 state");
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
      const Edge* ab = g.edge(2, 0);
      const Edge* ba = g.edge(0, 2);
      check(ab->cap == c.capAB && ba->cap == c.capBA && ab->flow == c.flowAB &&
                ba->flow == -c.flowAB,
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
        g.edge(1, 3)->flow = c.flow13;
        g.edge(3, 1)->flow = -c.flow13;
      }
      auto net = g.subGraph({1, 2}, {1, 2, 3, 4}, 0.5);
      check(net->nnodes() == 4 && net->localIndex(1) == 2 &&
                net->localIndex(2) == 3 && net->localIndex(0) == -1 &&
                net->groupIndex(0) == -1 && net->groupIndex(3) == 2,
            std::string(c.what) + ": node numbers");
      check(net->movement == 0.5 && net->epsilon == 1e-9 && net->lambda == 0,
            std::string(c.what) + ": movement and epsilon");
      // Member arcs come first and share the main graph's Edges.
      const auto& a2 = net->arcs(2);
      const auto& a3 = net->arcs(3);
      check(a2.size() == 2 && a3.size() == 2 && a2[0].to == 3 &&
                a2[0].edge == g.edge(1, 2) && a2[0].reverse == g.edge(2, 1) &&
                a3[0].to == 2 && a3[0].edge == g.edge(2, 1) &&
                a3[0].reverse == g.edge(1, 2),
            std::string(c.what) + ": member arcs");
      auto supplyOf = [&](int node) {
        const MaxFlowEdge& a = net->arcs(node).back();
        return a.to == 0 ? a.reverse->cap : -a.edge->cap;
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
    check(net->arcs(2)[0].edge->cap == DBL_MAX && net->arcs(3)[0].edge->cap == 0,
          "zero weight pair");
    check(net->arcs(3).size() == 2 && net->arcs(3)[1].to == 1 &&
              net->arcs(3)[1].edge->cap == 1.5,
          "member 1: s = 0, supply -1.5");
  }
  {
    // All groups in the cluster: supplies are -n * slope; K = 1 has no arcs.
    MainGraph g;
    construct(g, 3, std::vector<double>(9, 1.0), 0);
    auto net = g.subGraph({0, 1, 2}, {1, 2, 3}, -1);
    check(net->arcs(0).size() == 3 && net->arcs(0)[0].reverse->cap == 0 &&
              net->arcs(0)[0].edge->cap == 3 && net->arcs(0)[2].edge->cap == 1,
          "whole cluster: supplies n * |slope|");
    MainGraph one;
    construct(one, 1, {5}, 0);
    auto single = one.subGraph({0}, {2}, 1.5);
    check(single->nnodes() == 3 && single->arcs(2).size() == 1 &&
              single->arcs(2)[0].to == 1 && single->arcs(2)[0].edge->cap == 3,
          "K = 1: only the sink arc");
  }
}

// ---------------------------------------------------------------------------
// The push-relabel run on hand-traced networks.

// s -> a (5), a -> b (5, nothing back), b -> t (2). Traced by hand: a is
// relabelled to 1, b to 1 and 2; b pushes 3 back to a, whose label 1 is then
// alone: the gap lifts s, a and b to N + 1 = 5. a is relabelled to 6, pushes 3
// to b, b is relabelled to 7 and pushes them back to a, which returns them to
// the source.
void gapCase() {
  currentCase = "gap heuristic";
  MxFlowGraph g({10, 20});
  Edge ab, ba;
  ab.cap = 5;
  ba.cap = 0;
  g.addMxFlowEdge(2, 3, &ab, &ba);
  g.addMxFlowEdge(3, 2, &ba, &ab);
  g.addSourceSink(0, 2, 5);
  g.addSourceSink(3, 1, 2);
  g.RunMaxFlow(0, 1);
  check(g.arcs(0)[0].edge->flow == 2 && ab.flow == 2 && ba.flow == -2 &&
            g.arcs(3)[1].edge->flow == 2,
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
    MxFlowGraph g({0, 1});
    Edge ab, ba;
    ab.cap = 1;
    ba.cap = 1;
    g.addMxFlowEdge(2, 3, &ab, &ba);
    g.addMxFlowEdge(3, 2, &ba, &ab);
    g.addSourceSink(3, 1, 4);
    g.RunMaxFlow(0, 1);
    check(ab.flow == 0 && g.checkMax(0) && g.excess(1) == 0,
          "no source arcs: empty run, checkMax true");
  }
  {
    // A member whose only way on has capacity 0: lifted above N, its excess
    // returns, and the source arc stays unsaturated.
    MxFlowGraph g({0, 1});
    Edge ab, ba;
    ab.cap = 0;
    ba.cap = DBL_MAX;
    g.addMxFlowEdge(2, 3, &ab, &ba);
    g.addMxFlowEdge(3, 2, &ba, &ab);
    g.addSourceSink(0, 2, 4);
    g.addSourceSink(3, 1, 4);
    g.epsilon = 1e-9;
    g.RunMaxFlow(0, 1);
    check(ab.flow == 0 && g.arcs(0)[0].edge->flow == 0 && g.excess(0) == 4,
          "capacity 0 carries nothing");
    check(g.distance(2) > g.nnodes(), "stuck member lifted above N");
    check(!g.checkMax(0), "unsaturated source arc");
    auto sets = g.GetSets(0);
    check(sets.first == std::vector<int>{0} && sets.second == std::vector<int>{1},
          "cut between the members");
  }
  {
    // Unlimited arcs pass what the source offers; checkMax uses epsilon.
    MxFlowGraph g({0, 1, 2});
    Edge e[4];
    e[0].cap = DBL_MAX;
    e[1].cap = 0;
    e[2].cap = 0.75;
    e[3].cap = 0;
    g.addMxFlowEdge(2, 3, &e[0], &e[1]);
    g.addMxFlowEdge(3, 2, &e[1], &e[0]);
    g.addMxFlowEdge(3, 4, &e[2], &e[3]);
    g.addMxFlowEdge(4, 3, &e[3], &e[2]);
    g.addSourceSink(0, 2, 1);
    g.addSourceSink(4, 1, 2);
    g.RunMaxFlow(0, 1);
    check(e[0].flow == 0.75 && e[2].flow == 0.75, "unlimited arc, limited by 0.75");
    g.epsilon = 0.25;
    check(g.checkMax(0), "short by exactly epsilon counts as saturated");
    g.epsilon = 0.2;
    check(!g.checkMax(0), "short by more than epsilon");
  }
}

// ---------------------------------------------------------------------------
// Tensions, capacities and validUntil on a two-member network.

struct Pair {
  Edge uv, vu;
  MxFlowGraph g{std::vector<int>{0, 1}};
  Pair(double w) {
    uv.weight = vu.weight = w;
    g.addMxFlowEdge(2, 3, &uv, &vu);
    g.addMxFlowEdge(3, 2, &vu, &uv);
  }
};

void parametricCases() {
  currentCase = "tensions and capacities";
  {
    // A pair never inside one cluster arrives with tension +-x w.
    Pair p(0.3);
    p.uv.flow = -0.3;
    p.vu.flow = 0.3;
    p.g.updateTension(1.7);
    check(p.uv.tension == 1.7 * -0.3 && p.vu.tension == 1.7 * 0.3 &&
              p.uv.lambda == 1.7 && p.g.lambda == 1.7,
          "updateTension from the construction's state");
    p.uv.flow = 2;
    p.g.updateTension(2.2);
    check(p.uv.tension == 1.7 * -0.3 + (2.2 - 1.7) * 2, "tension follows the flow");
  }
  {
    struct Case {
      double tension, lambda, weight, eps, cap;
    };
    const Case cases[] = {
        {2, 1, 2, 1e-10, 2},           // at the bound: capped
        {-2, 1, 2, 1e-10, DBL_MAX},    // at the lower bound: free
        {1.5, 1, 2, 1e-10, DBL_MAX},   // inside: free
        {2 - 1e-11, 1, 2, 1e-10, 2},   // within the relative tolerance
        {2 - 1e-9, 1, 2, 1e-10, DBL_MAX},
        {0, 0, 0, 1e-10, 0},           // Dif(0, 0) = 0: capped at 0
        {0, 0, 5, 0, 5},               // level 0: every arc capped
    };
    for (const Case& c : cases) {
      Pair p(c.weight);
      p.uv.tension = c.tension;
      p.uv.lambda = c.lambda;
      p.vu.tension = -c.tension;
      p.vu.lambda = c.lambda;
      p.g.epsilon = c.eps;
      p.g.setCapacity();
      check(p.uv.cap == c.cap, "setCapacity at tension " + str(c.tension));
    }
  }
  {
    struct Case {
      double cap, tension, weight, newCap;
    };
    // Level 1, epsilon 1e-3: the bound less epsilon is weight - 1e-3.
    const Case cases[] = {
        {2, 1.9, 2, DBL_MAX},            // capped, left its bound
        {2, 1.9995, 2, 2},               // capped, still at it
        {DBL_MAX, 1.9995, 2, 2},         // free, reached its bound
        {DBL_MAX, 1.9, 2, DBL_MAX},      // free, still inside
        {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX},  // unlimited weight stays free
    };
    for (const Case& c : cases) {
      Pair p(c.weight);
      p.uv.cap = c.cap;
      p.uv.tension = c.tension;
      p.uv.lambda = 1;
      p.vu.cap = DBL_MAX;
      p.vu.tension = -c.tension;
      p.vu.lambda = 1;
      p.g.epsilon = 1e-3;
      p.g.updateCapacity();
      check(p.uv.cap == c.newCap, "updateCapacity cap " + str(c.cap) + " tension " +
                                      str(c.tension));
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
    };
    for (const Case& c : cases) {
      Pair p(2);
      p.uv.flow = c.flow;
      p.vu.flow = -c.flow;
      p.uv.tension = c.tension;
      p.vu.tension = -c.tension;
      p.uv.lambda = p.vu.lambda = 1;
      p.g.epsilon = 1e-10;
      const double r = p.g.validUntil();
      check(r == c.result && p.uv.tension == c.tensionAfter &&
                p.vu.tension == -c.tensionAfter,
            std::string("validUntil ") + c.what + ": " + str(r));
    }
    Pair p(2);
    p.uv.flow = 2 + 1e-10;
    p.uv.lambda = 1;
    p.g.epsilon = 1e-10;
    check(p.g.validUntil() == -1, "flow exactly at weight + epsilon sets no level");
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
  const Edge* e01 = g.edge(0, 1);
  check(e01->tension == -0.5 && e01->flow == 1 && e01->cap == DBL_MAX,
        "state after the first check");
  // At 3 the tension sits on its bound: capped again, the cluster splits.
  const double now = net->mxFlowUpdate(3);
  check(now == -2, "update: splits now, got " + str(now));
  check(e01->tension == 1.5 && g.edge(1, 0)->tension == -1.5 && e01->cap == 0.5 &&
            g.edge(1, 0)->cap == DBL_MAX,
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
  randomHandNetworks();
  randomClusters();
  std::printf("flow: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
