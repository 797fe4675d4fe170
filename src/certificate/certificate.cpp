#include "certificate/certificate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

#include "certificate/order.h"
#include "certificate/pulls.h"
#include "flow/dense_flow.h"
#include "host/host.h"
#include "parallel/parallel.h"

namespace kelto {

namespace {

double weightOf(const FusedProblem& p, int k, int l) {
  return p.weights[static_cast<std::size_t>(k) * static_cast<std::size_t>(p.K) +
                   static_cast<std::size_t>(l)];
}

double sign(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

// Checks clusters one at a time, reusing its buffers.
class ClusterCheck {
 public:
  ClusterCheck(const FusedProblem& p, bool poll) : p_(p) {
    flow_.setMostMembers(p.K);
    flow_.setPolling(poll);
  }

  // The violation of the cluster `members` (0-based positions) at level
  // `lambda`, given the pull from outside of every member per unit of
  // lambda (`outside`, aligned with `members`) and the cluster's
  // coefficient `beta`. With `limit`, the violation per unit of lambda as
  // lambda grows without bound, `slope` being the coefficient's.
  double violation(const std::vector<int>& members,
                   const std::vector<double>& outside, double lambda,
                   double beta, bool limit, double slope) {
    if (limit)
      pullRates(p_, members, outside, slope, supply_);
    else
      pullsAt(p_, members, outside, lambda, beta, supply_);
    if (members.size() == 1) return std::fabs(supply_[0]);
    return solve(members, supply_.data(), limit ? 1.0 : lambda);
  }

  // The shortfall of a maximum flow passing `supply` (aligned with
  // `members`, at least two) on pairs of capacity scale x weight; the net
  // flow out of each member is net() until the next call.
  double solve(const std::vector<int>& members, const double* supply,
               double scale) {
    PairWeights w;
    w.base = p_.weights;
    w.ld = static_cast<std::size_t>(p_.K);
    w.index = members.data();
    flow_.solve(static_cast<int>(members.size()), w, scale, supply);
    return flow_.shortfall();
  }
  const std::vector<double>& net() const { return flow_.netFlow(); }

  // The same from the flow kept in `kept` on the members `order`.
  double solveFrom(KeptFlow& kept, const std::vector<int>& order,
                   const double* supply, double scale, double enough) {
    PairWeights w;
    w.base = p_.weights;
    w.ld = static_cast<std::size_t>(p_.K);
    w.index = order.data();
    flow_.solveFrom(kept, static_cast<int>(order.size()), w, scale, supply, enough);
    return flow_.shortfall();
  }

 private:
  const FusedProblem& p_;
  std::vector<double> supply_;
  DenseFlow flow_;
};

double maxRowSum(const FusedProblem& p) {
  double best = 0;
  for (int k = 0; k < p.K; ++k) {
    double s = 0;
    for (int l = 0; l < p.K; ++l)
      if (l != k) s += weightOf(p, k, l);
    best = std::max(best, s);
  }
  return best;
}

}  // namespace

double problemScale(const FusedProblem& p, double lambda) {
  double total = 0, weighted = 0;
  for (int k = 0; k < p.K; ++k) {
    total += p.sizes[k];
    weighted += p.sizes[k] * p.means[k];
  }
  const double mean = total > 0 ? weighted / total : 0;
  double spread = 0;
  for (int k = 0; k < p.K; ++k)
    spread = std::max(spread, p.sizes[k] * std::fabs(p.means[k] - mean));
  return spread + lambda * maxRowSum(p);
}

std::vector<double> levelViolations(const FusedProblem& p, const FlatPath& path,
                                    const double* levels, int L) {
  std::vector<double> result(static_cast<std::size_t>(L), 0.0);
  std::vector<double> values(static_cast<std::size_t>(p.K));
  std::vector<int> order(static_cast<std::size_t>(p.K));
  const double spread = problemScale(p, 0);
  const double rows = maxRowSum(p);
  ClusterCheck check(p, true);
  std::vector<signed char> sides(static_cast<std::size_t>(p.K));
  for (int j = 0; j < L; ++j) {
    const double lambda = levels[j];
    pathValues(path, &levels[j], 1, nullptr, values.data(), nullptr);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return values[a] < values[b]; });
    double worst = 0;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t e = i + 1;
      while (e < order.size() && values[order[e]] == values[order[i]]) ++e;
      std::vector<int> members(order.begin() + static_cast<long>(i),
                               order.begin() + static_cast<long>(e));
      std::sort(members.begin(), members.end());
      const double beta = values[order[i]];
      sidesAbout(beta, values.data(), p.K, sides.data());
      std::vector<double> out(members.size());
      for (std::size_t m = 0; m < members.size(); ++m)
        out[m] = outsidePull(p, members[m], sides.data());
      const double v = check.violation(members, out, lambda, beta, false, 0);
      worst = (v > worst || v != v) ? v : worst;
      i = e;
      pollInterrupt();
    }
    const double scale = spread + lambda * rows;
    result[static_cast<std::size_t>(j)] = scale > 0 ? worst / scale : worst;
  }
  return result;
}

namespace {

// The flows of the rates are taken as they are where what they leave,
// counted over the cluster's life, is within this share of the scale.
constexpr double kCarried = 1e-12;

// A flow carried from the parts of a fused cluster stands as the witness of
// a check whose shortfall it keeps within this share of the scale; past it
// the check solves a flow of its own too, and the smaller shortfall counts.
// So every check's figure is an upper bound of its violation, and exact (a
// maximum flow's) above this share: legitimate paths leave violations of up
// to their own relative tolerance (1e-10 by default), which a carried flow
// passes on from part to whole, and a bound below 1e-12 would make every
// larger cluster made from such a part solve a maximum flow of its own at
// both ends (a chain of fusions of thousands of groups, each a pass over
// its c^2 pairs).
constexpr double kStands = 1e-10;

// A flow of one cluster at one level, as the certificate keeps it: the net
// amount it passes out of each member (aligned with the node's members),
// every pair within its capacity, and the part of the supplies it leaves.
struct ClusterFlow {
  bool done = false;
  double shortfall = 0;
  std::vector<double> net;
};

// One current node of a batch. Its checks are at its start (recorded for a
// part of a split, or a cluster of several groups) and at its end (or in the
// limit). The pull from outside on its members is found at a level inside
// its life, where the other clusters lie strictly above or below it.
struct NodeChecks {
  int node = 0;
  std::vector<int> members;
  // The level inside its life, its coefficient there, and how many lines
  // of the batch have changed by then.
  double level = 0, beta = 0;
  std::size_t changed = 0;
  std::vector<double> outside;  // per unit of lambda, aligned with `members`
  // With the clusters' order proved, the groups whose sides about each
  // member's cluster changed since its last check: ranges of the batch's
  // changes (from < 0: all K sides, the sides' row `full` of the batch).
  std::vector<long> from, to;
  long full = -1;
  // The pulls' change per unit of lambda, passed on pairs of capacity w.
  ClusterFlow rate;
  // Maximum flows of the cluster's own at its start and at its end.
  ClusterFlow own[2];
  bool wanted[2] = {false, false};
  double violation[2] = {0, 0};  // at the start; at the end or in the limit
  bool waiting = false;  // its result stands on a flow not solved yet

  void reset() {
    members.clear();
    outside.clear();
    from.clear();
    to.clear();
    full = -1;
    for (ClusterFlow* f : {&rate, &own[0], &own[1]}) {
      f->done = false;
      f->shortfall = 0;
      f->net.clear();
    }
    wanted[0] = wanted[1] = false;
    violation[0] = violation[1] = 0;
    waiting = false;
  }
};

// A group's line from a node's start on.
struct LineChange {
  int group;
  double beta, start, slope;
};

// A rates' flow kept for the node that takes it over: the flow, and the
// groups of its rows.
struct KeptRate {
  KeptFlow flow;
  std::vector<int> order;
};

// A rates' flow of none on `members`, with room for `room` of them.
std::unique_ptr<KeptRate> noRates(const std::vector<int>& members, std::size_t room) {
  auto kept = std::make_unique<KeptRate>();
  kept->order = members;
  kept->flow.ld = std::max(room, members.size());
  kept->flow.flow.assign(kept->flow.ld * kept->flow.ld, 0.0);
  kept->flow.net.assign(members.size(), 0.0);
  return kept;
}

// The flow of the rates of a fused node at its start: its parts' flows,
// and the pairs between them at their weights in the direction of the
// pull (+1 from a to b).
void joinRates(const FusedProblem& p, KeptRate& a, const KeptRate& b, double x) {
  const std::size_t ca = a.order.size(), cb = b.order.size(), c = ca + cb;
  KeptFlow& f = a.flow;
  if (f.ld < c) {
    // A stretch's flow starts with room for its last node; this is only a
    // safeguard.
    const std::size_t ld = c;
    std::vector<double, LargePageAllocator<double>> grown(ld * ld, 0.0);
    for (std::size_t i = 0; i < ca; ++i)
      std::copy(&f.flow[i * f.ld], &f.flow[i * f.ld] + ca, &grown[i * ld]);
    f.flow.swap(grown);
    f.ld = ld;
  }
  f.net.resize(c);
  for (std::size_t i = 0; i < cb; ++i) {
    std::copy(&b.flow.flow[i * b.flow.ld], &b.flow.flow[i * b.flow.ld] + cb,
              &f.flow[(ca + i) * f.ld + ca]);
    f.net[ca + i] = b.flow.net[i];
  }
  a.order.insert(a.order.end(), b.order.begin(), b.order.end());
  if (x == 0) return;
  for (std::size_t i = 0; i < ca; ++i) {
    const double* row =
        p.weights + static_cast<std::size_t>(a.order[i]) * static_cast<std::size_t>(p.K);
    double sum = 0;
    for (std::size_t j = ca; j < c; ++j) {
      const double g = x * row[a.order[j]];
      f.flow[i * f.ld + j] = g;
      f.flow[j * f.ld + i] = -g;
      sum += g;
      f.net[j] -= g;
    }
    f.net[i] += sum;
  }
}

// How the path's nodes hang together, for the flows carried between them.
struct NodeLinks {
  std::vector<double> end;     // start of the parent; +Inf for none
  std::vector<char> splitPart;
  std::vector<int> firstChild, secondChild;
  // A cluster of several groups formed by the fusion of two current nodes
  // whose members it takes over, no more and no fewer: at its start it has
  // the flow made of theirs at their end and of the pairs between them.
  std::vector<char> fused;
};

NodeLinks linkNodes(const FlatPath& path, const NodeMembers& members) {
  const int n = path.nodes;
  NodeLinks L;
  L.end.assign(static_cast<std::size_t>(n), std::numeric_limits<double>::infinity());
  L.splitPart.assign(static_cast<std::size_t>(n), 0);
  L.firstChild.assign(static_cast<std::size_t>(n), -1);
  L.secondChild.assign(static_cast<std::size_t>(n), -1);
  L.fused.assign(static_cast<std::size_t>(n), 0);
  std::vector<int> children(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const int q = path.parent[i] - 1;
    if (q < 0) continue;
    L.end[i] = path.start[q];
    if (children[q] == 0) L.firstChild[q] = i;
    if (children[q] == 1) L.secondChild[q] = i;
    ++children[q];
  }
  // A part of a split is the parent of the cluster that split alone (the
  // upper part), or a node that is no one's parent yet no leaf, which all
  // start at 0 (the lower part).
  for (int i = 0; i < n; ++i)
    L.splitPart[i] = children[i] == 1 ||
                     (children[i] == 0 && (path.size[i] > 1 || path.start[i] > 0));
  std::vector<int> stamp(static_cast<std::size_t>(path.K), -1);
  for (int i = 0; i < n; ++i) {
    const int a = L.firstChild[i], b = L.secondChild[i];
    if (children[i] != 2 || path.size[i] < 2 || !(path.start[i] < L.end[i]) ||
        path.size[a] + path.size[b] != path.size[i] ||
        !(path.start[a] < L.end[a] && path.start[b] < L.end[b]))
      continue;
    for (int k : members(i)) stamp[static_cast<std::size_t>(k)] = i;
    bool same = true;
    for (int child : {a, b})
      for (int k : members(child)) {
        same = same && stamp[static_cast<std::size_t>(k)] == i;
        stamp[static_cast<std::size_t>(k)] = -1;  // and each member once
      }
    L.fused[i] = same;
  }
  return L;
}

// The part of a fused node with more members (the first of equals).
int largerPart(const FlatPath& path, const NodeLinks& links, int node) {
  const int a = links.firstChild[node], b = links.secondChild[node];
  return path.size[b] > path.size[a] ? b : a;
}

// The direction of the flow on the pairs between the two parts a and b of
// a fusion at lambda: +1 from a to b, a lying above b before they meet (the
// upper part holds the lower one up, and the lower part holds it down).
double crossDirection(const FlatPath& path, int a, int b, double lambda) {
  const double t0 = std::max(path.start[a], path.start[b]);
  const double t = t0 + (lambda - t0) / 2;
  const double la = path.beta[a] + (t - path.start[a]) * path.slope[a];
  const double lb = path.beta[b] + (t - path.start[b]) * path.slope[b];
  const double x = sign(la - lb);
  return x != 0 ? x : sign(path.slope[b] - path.slope[a]);
}

}  // namespace

PathCertificate certifyPath(const FusedProblem& p, const FlatPath& path,
                            int threads) {
  PathCertificate best;
  const double spread = problemScale(p, 0);
  const double rows = maxRowSum(p);
  const int n = path.nodes;
  const NodeMembers members(path);
  const NodeLinks links = linkNodes(path, members);
  const std::vector<double>& end = links.end;

  // Every node is looked at inside its life, where the other clusters lie
  // strictly above or below it; a node's parts come before it.
  std::vector<int> nodes;
  std::vector<double> at;
  for (int i = 0; i < n; ++i) {
    const double s = path.start[i];
    if (!(s < end[i])) continue;  // never current
    nodes.push_back(i);
    at.push_back(std::isinf(end[i]) ? 2 * s + 1 : s + (end[i] - s) / 2);
  }
  std::vector<int> byLevel(nodes.size());
  std::iota(byLevel.begin(), byLevel.end(), 0);
  // A node starts after its parts do, which settles the order where
  // rounding puts their levels together.
  std::sort(byLevel.begin(), byLevel.end(), [&](int a, int b) {
    return at[a] < at[b] ||
           (at[a] == at[b] && path.start[nodes[a]] < path.start[nodes[b]]);
  });

  auto record = [&](double v, double scale, double level, int node) {
    const double rel = scale > 0 ? v / scale : v;
    ++best.checks;
    if (rel > best.violation || (rel != rel && best.violation == best.violation)) {
      best.violation = rel;
      best.level = level;
      best.node = node + 1;
    }
  };

  // The levels are visited in increasing order, and every group's current
  // node followed along: a node takes its members over at its start. Where
  // the groups' lines change within a batch of checks is found so, in
  // order; the sides, pulls and flows of its checks on all threads, each
  // depending only on its inputs; the flows carried from node to node, and
  // the results, in order again, so that the answer does not depend on the
  // threads.
  std::vector<int> byStart(nodes);
  std::sort(byStart.begin(), byStart.end(),
            [&](int a, int b) { return path.start[a] < path.start[b]; });
  // Where the clusters keep their order, the pulls follow the changes of
  // the members' clusters alone; elsewhere (two clusters pass each other,
  // or meet, without an event) every check finds the sides of all groups.
  const bool ordered = proveOrder(p, path, members, end, byStart);
  std::vector<int> owner(static_cast<std::size_t>(p.K), -1);
  std::size_t started = 0;
  std::vector<NodeChecks> batch;
  const std::size_t K0 = static_cast<std::size_t>(p.K);
  // Large batches keep the threads busy beside the few large clusters.
  const std::size_t batchSize = 4096;
  // The sides of the groups about the cluster of each check (a slice of
  // the batch x K), and the pulls they make.
  std::vector<signed char> sides;
  KeptPulls pulls(p);
  // The line of every group's current node, at the start of the batch too.
  std::vector<double> lineBeta(static_cast<std::size_t>(p.K)),
      lineStart(static_cast<std::size_t>(p.K)), lineSlope(static_cast<std::size_t>(p.K));
  std::vector<double> baseBeta, baseStart, baseSlope;
  std::vector<LineChange> changes;
  // The batch's changes of sides, and the rows of all K sides, with the
  // clusters' order proved; every group's last checked node.
  std::vector<int> changeGroup;
  std::vector<signed char> changeSide, fullSides;
  std::vector<int> lastNode(K0, -1), inNode(K0, -1), inLast(K0, -1);
  std::vector<int> changeStamp(static_cast<std::size_t>(n), -1);
  std::vector<long> changeFrom(static_cast<std::size_t>(n)), changeTo(static_cast<std::size_t>(n));
  // One checker a thread, kept from batch to batch with its buffers.
  std::vector<std::unique_ptr<ClusterCheck>> checkers;
  for (int t = 0; t < std::max(threads, 1); ++t)
    checkers.push_back(std::make_unique<ClusterCheck>(p, threads <= 1));
  const std::size_t K = static_cast<std::size_t>(p.K);

  // The rates' flow of every node whose parent takes it over, until then,
  // with the members in the order of its rows: the larger part's flow grows
  // in place by the smaller part's members.
  std::vector<std::unique_ptr<KeptRate>> keptRate(static_cast<std::size_t>(n));
  std::unique_ptr<std::atomic<char>[]> rateReady(new std::atomic<char>[static_cast<std::size_t>(n)]);
  for (int i = 0; i < n; ++i) rateReady[i].store(0, std::memory_order_relaxed);
  std::vector<std::vector<double>> byGroup(static_cast<std::size_t>(std::max(threads, 1)),
                                           std::vector<double>(static_cast<std::size_t>(p.K)));
  // The end flow of every node whose parent takes it over, until then.
  std::vector<std::vector<double>> endNet(static_cast<std::size_t>(n));
  std::vector<int> itemOf(static_cast<std::size_t>(n), -1);
  std::vector<double> groupNet(K), cross(K), supply, net;

  auto takenOver = [&](int node) {
    const int q = path.parent[node] - 1;
    return q >= 0 && links.fused[static_cast<std::size_t>(q)];
  };
  // A fused node takes its larger part's rates' flow over, unless that part
  // is the last of kChain - 1 in a row to have done so: a chain of fusions
  // then falls into stretches that start afresh, which the threads can
  // take on side by side.
  constexpr int kChain = 32;
  std::vector<char> ratesFrom(static_cast<std::size_t>(n), 0);
  {
    std::vector<int> chain(static_cast<std::size_t>(n), 0);
    for (int b : byLevel) {
      const int node = nodes[static_cast<std::size_t>(b)];
      if (!links.fused[node]) continue;
      const int a = largerPart(path, links, node);
      if (chain[a] + 1 < kChain) {
        ratesFrom[node] = 1;
        chain[node] = chain[a] + 1;
      }
    }
  }
  auto ratesTakenOver = [&](int node) {
    const int q = path.parent[node] - 1;
    return q >= 0 && ratesFrom[static_cast<std::size_t>(q)];
  };
  // The room a rates' flow starts with: the members of the last node of
  // its stretch, so that it never grows (a copy of the whole matrix).
  std::vector<int> room(static_cast<std::size_t>(n), 0);
  for (auto it = byLevel.rbegin(); it != byLevel.rend(); ++it) {
    const int node = nodes[static_cast<std::size_t>(*it)];
    const int q = path.parent[node] - 1;
    room[node] = q >= 0 && ratesFrom[q] && largerPart(path, links, q) == node
                     ? room[q]
                     : path.size[node];
  }
  auto betaAt = [&](int node, double lambda) {
    return lambda == path.start[node]
               ? path.beta[node]
               : path.beta[node] + (lambda - path.start[node]) * path.slope[node];
  };
  // The flow of a fused node at its start, into `net`: its parts' end flows,
  // and the pairs between them at capacity in the direction of the pull.
  auto carryOver = [&](const NodeChecks& w) {
    const int a = links.firstChild[w.node], b = links.secondChild[w.node];
    const NodeMembers::Range ma = members(a), mb = members(b);
    for (std::size_t j = 0; j < ma.size(); ++j) groupNet[ma[j]] = endNet[a][j];
    for (std::size_t j = 0; j < mb.size(); ++j) groupNet[mb[j]] = endNet[b][j];
    const double lambda = path.start[w.node];
    const double x = crossDirection(path, a, b, lambda) * lambda;
    if (x != 0) {
      for (int l : mb) cross[l] = 0;
      for (int k : ma) {
        const double* row = p.weights + static_cast<std::size_t>(k) * K;
        double s = 0;
        for (int l : mb) {
          s += row[l];
          cross[l] += row[l];
        }
        groupNet[k] += x * s;
      }
      for (int l : mb) groupNet[l] -= x * cross[l];
    }
    net.resize(w.members.size());
    for (std::size_t i = 0; i < w.members.size(); ++i) net[i] = groupNet[w.members[i]];
  };
  // A check's shortfall by the flow carried to it (in `net`), or by its own
  // flow where that one is smaller; wanted when the carried one is too large.
  auto settle = [&](NodeChecks& w, int j, double scale) {
    const double carried = unpassed(supply.data(), net.data(), static_cast<int>(net.size()));
    w.violation[j] = carried;
    w.wanted[j] = !(carried <= kStands * scale);
    const ClusterFlow& own = w.own[j];
    if (own.done && !(own.shortfall >= carried)) {
      w.violation[j] = own.shortfall;
      net = own.net;
    }
  };
  // The results of a node of several groups from its flows and its parts'.
  auto resolve = [&](NodeChecks& w) {
    const int node = w.node;
    const double s = path.start[node], e = end[node];
    if (links.fused[node]) {
      carryOver(w);
      pullsAt(p, w.members, w.outside, s, path.beta[node], supply);
      settle(w, 0, spread + s * rows);
    } else {
      net = w.own[0].net;
      w.violation[0] = w.own[0].shortfall;
    }
    if (std::isinf(e)) {
      w.violation[1] = w.rate.shortfall;
      return;
    }
    for (std::size_t i = 0; i < net.size(); ++i) net[i] += (e - s) * w.rate.net[i];
    pullsAt(p, w.members, w.outside, e, betaAt(node, e), supply);
    settle(w, 1, spread + e * rows);
    if (takenOver(node)) endNet[node] = net;
  };

  auto lineAt = [&](int group, double level) {
    const int o = owner[static_cast<std::size_t>(group)];
    return path.beta[o] + (level - path.start[o]) * path.slope[o];
  };
  // The groups whose sides about the cluster of each member of w have
  // changed since the member's last check: those that joined its cluster
  // (now at it) and those that left (now on their side of it). With the
  // order proved, no other group changes side. A group checked for the
  // first time takes all K sides.
  int lastStamp = -1;
  auto sideChanges = [&](NodeChecks& w, int stamp) {
    const std::size_t c = w.members.size();
    w.from.assign(c, -1);
    w.to.assign(c, -1);
    const int a = links.firstChild[w.node], b = links.secondChild[w.node];
    const bool fused = links.fused[w.node];
    bool stamped = false;
    for (std::size_t i = 0; i < c; ++i) {
      const int k = w.members[i];
      const int last = lastNode[static_cast<std::size_t>(k)];
      if (last < 0) {
        if (w.full < 0) {
          w.full = static_cast<long>(fullSides.size() / K);
          fullSides.resize(fullSides.size() + K);
          signed char* g = &fullSides[static_cast<std::size_t>(w.full) * K];
          for (std::size_t l = 0; l < K; ++l)
            g[l] = sideOf(w.beta, lineAt(static_cast<int>(l), w.level));
        }
        continue;
      }
      if (changeStamp[last] != stamp) {
        changeStamp[last] = stamp;
        changeFrom[last] = static_cast<long>(changeGroup.size());
        if (fused && (last == a || last == b)) {
          // A part of a fusion: the other part's members are now at it.
          for (int l : members(last == a ? b : a)) {
            changeGroup.push_back(l);
            changeSide.push_back(0);
          }
        } else {
          if (!stamped)
            for (int l : w.members) inNode[static_cast<std::size_t>(l)] = stamp;
          stamped = true;
          const NodeMembers::Range left = members(last);
          ++lastStamp;
          for (int l : left) inLast[static_cast<std::size_t>(l)] = lastStamp;
          for (int l : w.members)
            if (inLast[static_cast<std::size_t>(l)] != lastStamp) {
              changeGroup.push_back(l);
              changeSide.push_back(0);
            }
          for (int l : left)
            if (inNode[static_cast<std::size_t>(l)] != stamp) {
              changeGroup.push_back(l);
              changeSide.push_back(sideOf(w.beta, lineAt(l, w.level)));
            }
        }
        changeTo[last] = static_cast<long>(changeGroup.size());
      }
      w.from[i] = changeFrom[last];
      w.to[i] = changeTo[last];
    }
    for (int k : w.members) lastNode[static_cast<std::size_t>(k)] = w.node;
  };

  for (std::size_t first = 0; first < byLevel.size(); first += batchSize) {
    const std::size_t last = std::min(byLevel.size(), first + batchSize);
    // The checks' buffers are kept from batch to batch.
    batch.resize(last - first);
    for (NodeChecks& w : batch) w.reset();
    // The lines at the start of the batch, and every change of a group's
    // line within it, in order.
    baseBeta = lineBeta;
    baseStart = lineStart;
    baseSlope = lineSlope;
    changes.clear();
    changeGroup.clear();
    changeSide.clear();
    fullSides.clear();
    for (std::size_t b = first; b < last; ++b) {
      const int i = byLevel[b];
      const double level = at[static_cast<std::size_t>(i)];
      for (; started < byStart.size() && path.start[byStart[started]] <= level;
           ++started) {
        const int g = byStart[started];
        for (int k : members(g)) {
          owner[static_cast<std::size_t>(k)] = g;
          if (ordered) continue;
          lineBeta[k] = path.beta[g];
          lineStart[k] = path.start[g];
          lineSlope[k] = path.slope[g];
          changes.push_back(LineChange{k, path.beta[g], path.start[g], path.slope[g]});
        }
      }
      NodeChecks& w = batch[b - first];
      w.node = nodes[static_cast<std::size_t>(i)];
      w.members.assign(members(w.node).begin(), members(w.node).end());
      w.level = level;
      const int o = owner[static_cast<std::size_t>(w.members[0])];
      w.beta = path.beta[o] + (level - path.start[o]) * path.slope[o];
      w.changed = changes.size();
      w.outside.resize(w.members.size());
      if (ordered) sideChanges(w, static_cast<int>(b));
      itemOf[static_cast<std::size_t>(w.node)] = static_cast<int>(b - first);
      pollInterrupt();
    }
    // The sides of the groups about each check's cluster, and the pulls
    // they make, on all threads, a slice of the batch at a time (small
    // enough for its sides to stay in cache): runs of checks find their
    // sides from the lines at their first check on; the groups' pulls are
    // shared out by group, each in order of the checks.
    constexpr std::size_t kRun = 64, kSlice = 8 * kRun;
    // Each group's pulls stay in order whatever the share: any number of
    // shares gives the same values.
    const int shares = std::max(threads, 1);
    if (ordered)
      forEachChunk(threads, shares, [&](int share, const Worker&) {
        for (NodeChecks& w : batch)
          for (std::size_t m = 0; m < w.members.size(); ++m) {
            const int k = w.members[m];
            if (k % shares != share) continue;
            const long f = w.from[m];
            w.outside[m] =
                f < 0 ? pulls.pull(k, &fullSides[static_cast<std::size_t>(w.full) * K])
                      : pulls.pullAfter(k, &changeGroup[static_cast<std::size_t>(f)],
                                        &changeSide[static_cast<std::size_t>(f)],
                                        static_cast<std::size_t>(w.to[m] - f));
          }
      });
    if (!ordered) sides.resize(std::min(batch.size(), kSlice) * K);
    for (std::size_t s0 = 0; !ordered && s0 < batch.size(); s0 += kSlice) {
      const std::size_t s1 = std::min(batch.size(), s0 + kSlice);
      const int runs = static_cast<int>((s1 - s0 + kRun - 1) / kRun);
      forEachChunk(threads, runs, [&](int run, const Worker&) {
        const std::size_t r0 = s0 + static_cast<std::size_t>(run) * kRun;
        const std::size_t r1 = std::min(s1, r0 + kRun);
        std::vector<double> lb(baseBeta), ls(baseStart), lm(baseSlope);
        for (std::size_t x = 0; x < batch[r0].changed; ++x) {
          lb[changes[x].group] = changes[x].beta;
          ls[changes[x].group] = changes[x].start;
          lm[changes[x].group] = changes[x].slope;
        }
        std::size_t applied = batch[r0].changed;
        for (std::size_t r = r0; r < r1; ++r) {
          const NodeChecks& w = batch[r];
          for (; applied < w.changed; ++applied) {
            const LineChange& x = changes[applied];
            lb[x.group] = x.beta;
            ls[x.group] = x.start;
            lm[x.group] = x.slope;
          }
          const double level = w.level, beta = w.beta;
          signed char* g = &sides[(r - s0) * K];
          for (std::size_t k = 0; k < K; ++k) {
            const double v = lb[k] + (level - ls[k]) * lm[k];
            g[k] = sideOf(beta, v);
          }
        }
      });
      forEachChunk(threads, shares, [&](int share, const Worker&) {
        for (std::size_t r = s0; r < s1; ++r) {
          NodeChecks& w = batch[r];
          for (std::size_t m = 0; m < w.members.size(); ++m)
            if (w.members[m] % shares == share)
              w.outside[m] = pulls.pull(w.members[m], &sides[(r - s0) * K]);
        }
      });
    }

    // Own flows, at the checks listed, on all threads.
    auto solveOwn = [&](ClusterCheck& check, NodeChecks& w, int j) {
      const int node = w.node;
      const double lambda = j == 0 ? path.start[node] : end[node];
      std::vector<double> sup;
      pullsAt(p, w.members, w.outside, lambda, betaAt(node, lambda), sup);
      ClusterFlow& f = w.own[j];
      f.shortfall = check.solve(w.members, sup.data(), lambda);
      f.net = check.net();
      f.done = true;
    };
    // A fused node's rates' flow is ready to start once its parts' are.
    auto partsReady = [&](const NodeChecks& w) {
      const int node = w.node;
      if (w.members.size() == 1 || !ratesFrom[node]) return true;
      return rateReady[links.firstChild[node]].load(std::memory_order_acquire) &&
             rateReady[links.secondChild[node]].load(std::memory_order_acquire);
    };
    // A thread puts a node whose parts are not ready aside and goes on, so
    // that a chain of fusions does not hold the other threads up; the
    // earliest node not done always has its parts done.
    auto onThreads = [&](const std::vector<int>& list,
                         const std::function<void(ClusterCheck&, NodeChecks&,
                                                  std::vector<double>&)>& work) {
      ChunkQueue queue(static_cast<int>(list.size()));
      std::atomic<int> nextSlot{0};
      runParallel(threads, [&](const Worker& worker) {
        const std::size_t slot = static_cast<std::size_t>(nextSlot++);
        auto run = [&](int k) {
          work(*checkers[slot], batch[static_cast<std::size_t>(list[k])], byGroup[slot]);
        };
        std::vector<int> aside;
        for (;;) {
          auto it = std::find_if(aside.begin(), aside.end(), [&](int k) {
            return partsReady(batch[static_cast<std::size_t>(list[k])]);
          });
          if (it != aside.end()) {
            const int k = *it;
            aside.erase(it);
            run(k);
            continue;
          }
          int k = 0;
          if (queue.next(worker, k)) {
            if (partsReady(batch[static_cast<std::size_t>(list[k])]))
              run(k);
            else
              aside.push_back(k);
            continue;
          }
          if (aside.empty()) break;
          if (!worker.waitFor([&] {
                return partsReady(batch[static_cast<std::size_t>(list[aside.front()])]);
              }))
            return;
        }
      });
    };
    std::vector<int> all(batch.size());
    std::iota(all.begin(), all.end(), 0);
    onThreads(all, [&](ClusterCheck& check, NodeChecks& w, std::vector<double>& scratch) {
      const int node = w.node;
      const int c = static_cast<int>(w.members.size());
      const double s = path.start[node], e = end[node];
      if (c == 1) {
        const int k = w.members[0];
        const double o = w.outside[0];
        w.violation[0] = std::fabs(pullOn(p, k, o, s, path.beta[node]));
        w.violation[1] = std::fabs(std::isinf(e) ? rateOn(p, k, o, path.slope[node])
                                                 : pullOn(p, k, o, e, betaAt(node, e)));
        if (ratesTakenOver(node)) {
          keptRate[static_cast<std::size_t>(node)] =
              noRates(w.members, static_cast<std::size_t>(room[node]));
          rateReady[node].store(1, std::memory_order_release);
        }
        return;
      }
      std::vector<double> rates;
      pullRates(p, w.members, w.outside, path.slope[node], rates);
      std::unique_ptr<KeptRate> kept;
      if (ratesFrom[node]) {
        const int a = largerPart(path, links, node);
        const int b = a == links.firstChild[node] ? links.secondChild[node]
                                                  : links.firstChild[node];
        kept = std::move(keptRate[static_cast<std::size_t>(a)]);
        joinRates(p, *kept, *keptRate[static_cast<std::size_t>(b)],
                  crossDirection(path, a, b, path.start[node]));
        keptRate[static_cast<std::size_t>(b)].reset();
      } else {
        kept = noRates(w.members, static_cast<std::size_t>(room[node]));
      }
      // The rates in the order of the kept flow, and its net flows back in
      // the order of the members.
      for (int i = 0; i < c; ++i) scratch[w.members[static_cast<std::size_t>(i)]] = rates[i];
      std::vector<double> ordered(static_cast<std::size_t>(c));
      for (int i = 0; i < c; ++i) ordered[i] = scratch[kept->order[static_cast<std::size_t>(i)]];
      // Over a life of e - s the rates' shortfall counts e - s times: what
      // is well within the end check's allowance needs no maximum flow.
      // In the limit it is the check.
      const double enough =
          std::isinf(e) ? 0 : kCarried * (spread + e * rows) / (4 * (e - s));
      w.rate.shortfall =
          check.solveFrom(kept->flow, kept->order, ordered.data(), 1.0, enough);
      for (int i = 0; i < c; ++i) scratch[kept->order[static_cast<std::size_t>(i)]] = kept->flow.net[i];
      w.rate.net.resize(static_cast<std::size_t>(c));
      for (int i = 0; i < c; ++i) w.rate.net[i] = scratch[w.members[static_cast<std::size_t>(i)]];
      w.rate.done = true;
      if (ratesTakenOver(node)) {
        keptRate[static_cast<std::size_t>(node)] = std::move(kept);
        rateReady[node].store(1, std::memory_order_release);
      }
      if (!links.fused[node]) solveOwn(check, w, 0);
      // Where the rates do not pass, the carried flow will not do at the end.
      if (!std::isinf(e) && !((e - s) * w.rate.shortfall <= kCarried * (spread + e * rows)))
        solveOwn(check, w, 1);
    });

    // The flows carried from node to node, in order. A node whose carried
    // flow falls short waits for its own, and so do the nodes that take
    // its flow over; those flows are solved on all threads, and the batch
    // taken again, until none is missing.
    for (;;) {
      std::vector<int> missing;
      for (std::size_t b = 0; b < batch.size(); ++b) {
        NodeChecks& w = batch[b];
        if (w.members.size() == 1) {
          if (takenOver(w.node)) endNet[w.node].assign(1, 0.0);
          continue;
        }
        w.waiting = false;
        if (links.fused[w.node])
          for (int child : {links.firstChild[w.node], links.secondChild[w.node]}) {
            const int it = itemOf[static_cast<std::size_t>(child)];
            w.waiting = w.waiting || (it >= 0 && batch[static_cast<std::size_t>(it)].waiting);
          }
        resolve(w);
        const bool short0 = w.wanted[0] && !w.own[0].done;
        const bool short1 = w.wanted[1] && !w.own[1].done;
        if ((short0 || short1) && !w.waiting) missing.push_back(static_cast<int>(b));
        w.waiting = w.waiting || short0 || short1;
      }
      if (missing.empty()) break;
      onThreads(missing, [&](ClusterCheck& check, NodeChecks& w, std::vector<double>&) {
        for (int j = 0; j < 2; ++j)
          if (w.wanted[j] && !w.own[j].done) solveOwn(check, w, j);
      });
    }

    for (const NodeChecks& w : batch) {
      const int node = w.node;
      const double s = path.start[node], e = end[node];
      record(w.violation[1], std::isinf(e) ? rows : spread + e * rows, e, node);
      if (w.members.size() > 1 || links.splitPart[node])
        record(w.violation[0], spread + s * rows, s, node);
      itemOf[static_cast<std::size_t>(node)] = -1;
      if (links.fused[node]) {
        std::vector<double>().swap(endNet[static_cast<std::size_t>(links.firstChild[node])]);
        std::vector<double>().swap(endNet[static_cast<std::size_t>(links.secondChild[node])]);
      }
    }
  }
  return best;
}

}  // namespace kelto
