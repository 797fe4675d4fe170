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

// The certificate of a whole path. The levels are visited in increasing
// order, and every group's current node followed along: a node takes its
// members over at its start. Where the groups' lines change within a batch
// of checks is found so, in order; the sides, pulls and flows of its checks
// on all threads, each depending only on its inputs; the flows carried from
// node to node, and the results, in order again, so that the answer does
// not depend on the threads.
class PathCertifier {
 public:
  PathCertifier(const FusedProblem& p, const FlatPath& path, int threads);
  PathCertificate run();

 private:
  void orderChecks();
  void planRates();
  void record(double v, double scale, double level, int node);
  bool takenOver(int node) const;
  bool ratesTakenOver(int node) const;
  double betaAt(int node, double lambda) const;
  double lineAt(int group, double level) const;

  long spanOf(std::size_t b);
  // One batch of checks, in order.
  void startBatch(std::size_t first, std::size_t last);
  void sideChanges(NodeChecks& w, int stamp);
  void orderedPulls();
  void pullsFromLines();
  void nodeFlows(ClusterCheck& check, NodeChecks& w, std::vector<double>& scratch);
  void solveOwn(ClusterCheck& check, NodeChecks& w, int j);
  bool partsReady(const NodeChecks& w) const;
  using Work = std::function<void(ClusterCheck&, NodeChecks&, std::vector<double>&)>;
  void onThreads(const std::vector<int>& list, const Work& work);
  void carryFlows();
  void carryOver(const NodeChecks& w);
  void settle(NodeChecks& w, int j, double scale);
  void resolve(NodeChecks& w);
  void recordBatch();

  const FusedProblem& p_;
  const FlatPath& path_;
  const int threads_;
  const std::size_t K_;
  const int n_;
  const double spread_, rows_;
  const NodeMembers members_;
  const NodeLinks links_;
  const std::vector<double>& end_;
  PathCertificate best_;

  // The nodes ever current, the level inside the life of each (where the
  // other clusters lie strictly above or below it), in order of those
  // levels and of their starts.
  std::vector<int> nodes_, byLevel_, byStart_;
  std::vector<double> at_;
  // Where the clusters keep their order (spans_ of levels), the pulls
  // follow the changes of the members' clusters alone; elsewhere (two
  // clusters pass each other, or meet, without an event) every check finds
  // the sides of all groups. A batch lies in one span or outside all;
  // ordered_ tells which for the current one.
  std::vector<OrderedSpan> spans_;
  std::size_t span_ = 0;
  long lastSpan_ = -1;
  bool ordered_ = false;
  std::vector<int> owner_;
  std::size_t started_ = 0;
  std::vector<NodeChecks> batch_;
  // The sides of the groups about the cluster of each check (a slice of
  // the batch x K), and the pulls they make.
  std::vector<signed char> sides_;
  KeptPulls pulls_;
  // The line of every group's current node, at the start of the batch too.
  std::vector<double> lineBeta_, lineStart_, lineSlope_;
  std::vector<double> baseBeta_, baseStart_, baseSlope_;
  std::vector<LineChange> changes_;
  // The batch's changes of sides, and the rows of all K sides, with the
  // clusters' order proved; every group's last checked node.
  std::vector<int> changeGroup_;
  std::vector<signed char> changeSide_, fullSides_;
  std::vector<int> lastNode_, inNode_, inLast_;
  std::vector<int> changeStamp_;
  std::vector<long> changeFrom_, changeTo_;
  int lastStamp_ = -1;
  // One checker a thread, kept from batch to batch with its buffers.
  std::vector<std::unique_ptr<ClusterCheck>> checkers_;
  // The rates' flow of every node whose parent takes it over, until then,
  // with the members in the order of its rows: the larger part's flow grows
  // in place by the smaller part's members.
  std::vector<std::unique_ptr<KeptRate>> keptRate_;
  std::unique_ptr<std::atomic<char>[]> rateReady_;
  std::vector<std::vector<double>> byGroup_;
  // Which fused nodes take their larger part's rates' flow over, and the
  // room a rates' flow starts with.
  std::vector<char> ratesFrom_;
  std::vector<int> room_;
  // The end flow of every node whose parent takes it over, until then.
  std::vector<std::vector<double>> endNet_;
  std::vector<int> itemOf_;
  std::vector<double> groupNet_, cross_, supply_, net_;
};

PathCertifier::PathCertifier(const FusedProblem& p, const FlatPath& path, int threads)
    : p_(p),
      path_(path),
      threads_(threads),
      K_(static_cast<std::size_t>(p.K)),
      n_(path.nodes),
      spread_(problemScale(p, 0)),
      rows_(maxRowSum(p)),
      members_(path),
      links_(linkNodes(path, members_)),
      end_(links_.end),
      owner_(K_, -1),
      pulls_(p),
      lineBeta_(K_),
      lineStart_(K_),
      lineSlope_(K_),
      lastNode_(K_, -1),
      inNode_(K_, -1),
      inLast_(K_, -1),
      changeStamp_(static_cast<std::size_t>(n_), -1),
      changeFrom_(static_cast<std::size_t>(n_)),
      changeTo_(static_cast<std::size_t>(n_)),
      keptRate_(static_cast<std::size_t>(n_)),
      rateReady_(new std::atomic<char>[static_cast<std::size_t>(n_)]),
      byGroup_(static_cast<std::size_t>(std::max(threads, 1)), std::vector<double>(K_)),
      endNet_(static_cast<std::size_t>(n_)),
      itemOf_(static_cast<std::size_t>(n_), -1),
      groupNet_(K_),
      cross_(K_) {
  for (int t = 0; t < std::max(threads, 1); ++t)
    checkers_.push_back(std::make_unique<ClusterCheck>(p, threads <= 1));
  for (int i = 0; i < n_; ++i) rateReady_[i].store(0, std::memory_order_relaxed);
  orderChecks();
  spans_ = orderedSpans(p, path, members_, end_, byStart_);
  planRates();
}

void PathCertifier::orderChecks() {
  for (int i = 0; i < n_; ++i) {
    const double s = path_.start[i];
    if (!(s < end_[i])) continue;  // never current
    nodes_.push_back(i);
    at_.push_back(std::isinf(end_[i]) ? 2 * s + 1 : s + (end_[i] - s) / 2);
  }
  byLevel_.resize(nodes_.size());
  std::iota(byLevel_.begin(), byLevel_.end(), 0);
  // A node starts after its parts do, which settles the order where
  // rounding puts their levels together.
  std::sort(byLevel_.begin(), byLevel_.end(), [&](int a, int b) {
    return at_[a] < at_[b] ||
           (at_[a] == at_[b] && path_.start[nodes_[a]] < path_.start[nodes_[b]]);
  });
  byStart_ = nodes_;
  std::sort(byStart_.begin(), byStart_.end(),
            [&](int a, int b) { return path_.start[a] < path_.start[b]; });
}

// A fused node takes its larger part's rates' flow over, unless that part
// is the last of kChain - 1 in a row to have done so: a chain of fusions
// then falls into stretches that start afresh, which the threads can take
// on side by side. Clusters of more than kOneFlow groups keep one flow
// along their chain: every stretch holds a c x c matrix, and the stretches
// started ahead while the earlier ones are still at work would hold
// several (at K = 5000 under "ttest", 4 threads: with every chain in
// stretches a peak of 2 GB; with one flow above 4096 groups 1.1 GB in the
// same time; above 2048 the same peak, 25 % slower). A stretch's flow
// starts with room for the members of its last node, so that it never
// grows (a copy of the whole matrix).
void PathCertifier::planRates() {
  constexpr int kChain = 32, kOneFlow = 4096;
  ratesFrom_.assign(static_cast<std::size_t>(n_), 0);
  std::vector<int> chain(static_cast<std::size_t>(n_), 0);
  for (int b : byLevel_) {
    const int node = nodes_[static_cast<std::size_t>(b)];
    if (!links_.fused[node]) continue;
    const int a = largerPart(path_, links_, node);
    if (chain[a] + 1 < kChain || path_.size[node] > kOneFlow) {
      ratesFrom_[node] = 1;
      chain[node] = chain[a] + 1;
    }
  }
  room_.assign(static_cast<std::size_t>(n_), 0);
  for (auto it = byLevel_.rbegin(); it != byLevel_.rend(); ++it) {
    const int node = nodes_[static_cast<std::size_t>(*it)];
    const int q = path_.parent[node] - 1;
    room_[node] = q >= 0 && ratesFrom_[q] && largerPart(path_, links_, q) == node
                      ? room_[q]
                      : path_.size[node];
  }
}

void PathCertifier::record(double v, double scale, double level, int node) {
  const double rel = scale > 0 ? v / scale : v;
  ++best_.checks;
  if (rel > best_.violation || (rel != rel && best_.violation == best_.violation)) {
    best_.violation = rel;
    best_.level = level;
    best_.node = node + 1;
  }
}

bool PathCertifier::takenOver(int node) const {
  const int q = path_.parent[node] - 1;
  return q >= 0 && links_.fused[static_cast<std::size_t>(q)];
}

bool PathCertifier::ratesTakenOver(int node) const {
  const int q = path_.parent[node] - 1;
  return q >= 0 && ratesFrom_[static_cast<std::size_t>(q)];
}

double PathCertifier::betaAt(int node, double lambda) const {
  return lambda == path_.start[node]
             ? path_.beta[node]
             : path_.beta[node] + (lambda - path_.start[node]) * path_.slope[node];
}

double PathCertifier::lineAt(int group, double level) const {
  const int o = owner_[static_cast<std::size_t>(group)];
  return path_.beta[o] + (level - path_.start[o]) * path_.slope[o];
}

// The span of ordered levels that holds the check at byLevel_[b], or -1;
// the checks are asked in increasing order of their levels.
long PathCertifier::spanOf(std::size_t b) {
  const double level = at_[static_cast<std::size_t>(byLevel_[b])];
  while (span_ < spans_.size() && !(level < spans_[span_].to)) ++span_;
  if (span_ < spans_.size() && spans_[span_].from <= level) return static_cast<long>(span_);
  return -1;
}

PathCertificate PathCertifier::run() {
  // Large batches keep the threads busy beside the few large clusters.
  constexpr std::size_t kBatch = 4096;
  for (std::size_t first = 0, last = 0; first < byLevel_.size(); first = last) {
    const long span = spanOf(first);
    last = first + 1;
    while (last < std::min(byLevel_.size(), first + kBatch) && spanOf(last) == span) ++last;
    ordered_ = span >= 0;
    if (ordered_ && span != lastSpan_) {
      // The sides kept from before the span are not known to stand: each
      // member's first check in it finds all K.
      std::fill(lastNode_.begin(), lastNode_.end(), -1);
      lastSpan_ = span;
    }
    startBatch(first, last);
    if (ordered_)
      orderedPulls();
    else
      pullsFromLines();
    std::vector<int> all(batch_.size());
    std::iota(all.begin(), all.end(), 0);
    onThreads(all, [&](ClusterCheck& check, NodeChecks& w, std::vector<double>& scratch) {
      nodeFlows(check, w, scratch);
    });
    carryFlows();
    recordBatch();
  }
  return best_;
}

// The checks of byLevel_[first, last), and every change of a group's line
// within them, in order, from the lines at the start of the batch.
void PathCertifier::startBatch(std::size_t first, std::size_t last) {
  // The checks' buffers are kept from batch to batch.
  batch_.resize(last - first);
  for (NodeChecks& w : batch_) w.reset();
  if (!ordered_) {
    baseBeta_ = lineBeta_;
    baseStart_ = lineStart_;
    baseSlope_ = lineSlope_;
  }
  changes_.clear();
  changeGroup_.clear();
  changeSide_.clear();
  fullSides_.clear();
  for (std::size_t b = first; b < last; ++b) {
    const int i = byLevel_[b];
    const double level = at_[static_cast<std::size_t>(i)];
    for (; started_ < byStart_.size() && path_.start[byStart_[started_]] <= level;
         ++started_) {
      const int g = byStart_[started_];
      // The lines are followed in every batch: a later one may lie outside
      // the spans.
      for (int k : members_(g)) {
        owner_[static_cast<std::size_t>(k)] = g;
        lineBeta_[k] = path_.beta[g];
        lineStart_[k] = path_.start[g];
        lineSlope_[k] = path_.slope[g];
        if (!ordered_)
          changes_.push_back(LineChange{k, path_.beta[g], path_.start[g], path_.slope[g]});
      }
    }
    NodeChecks& w = batch_[b - first];
    w.node = nodes_[static_cast<std::size_t>(i)];
    w.members.assign(members_(w.node).begin(), members_(w.node).end());
    w.level = level;
    w.beta = lineAt(w.members[0], level);
    w.changed = changes_.size();
    w.outside.resize(w.members.size());
    if (ordered_) sideChanges(w, static_cast<int>(b));
    itemOf_[static_cast<std::size_t>(w.node)] = static_cast<int>(b - first);
    pollInterrupt();
  }
}

// The groups whose sides about the cluster of each member of w have
// changed since the member's last check: those that joined its cluster
// (now at it) and those that left (now on their side of it). With the
// order proved, no other group changes side. A group checked for the
// first time takes all K sides.
void PathCertifier::sideChanges(NodeChecks& w, int stamp) {
  const std::size_t c = w.members.size();
  w.from.assign(c, -1);
  w.to.assign(c, -1);
  const int a = links_.firstChild[w.node], b = links_.secondChild[w.node];
  const bool fused = links_.fused[w.node];
  bool stamped = false;
  for (std::size_t i = 0; i < c; ++i) {
    const int k = w.members[i];
    const int last = lastNode_[static_cast<std::size_t>(k)];
    if (last < 0) {
      if (w.full < 0) {
        w.full = static_cast<long>(fullSides_.size() / K_);
        fullSides_.resize(fullSides_.size() + K_);
        signed char* g = &fullSides_[static_cast<std::size_t>(w.full) * K_];
        for (std::size_t l = 0; l < K_; ++l)
          g[l] = sideOf(w.beta, lineAt(static_cast<int>(l), w.level));
      }
      continue;
    }
    if (changeStamp_[last] != stamp) {
      changeStamp_[last] = stamp;
      changeFrom_[last] = static_cast<long>(changeGroup_.size());
      if (fused && (last == a || last == b)) {
        // A part of a fusion: the other part's members are now at it.
        for (int l : members_(last == a ? b : a)) {
          changeGroup_.push_back(l);
          changeSide_.push_back(0);
        }
      } else {
        if (!stamped)
          for (int l : w.members) inNode_[static_cast<std::size_t>(l)] = stamp;
        stamped = true;
        const NodeMembers::Range left = members_(last);
        ++lastStamp_;
        for (int l : left) inLast_[static_cast<std::size_t>(l)] = lastStamp_;
        for (int l : w.members)
          if (inLast_[static_cast<std::size_t>(l)] != lastStamp_) {
            changeGroup_.push_back(l);
            changeSide_.push_back(0);
          }
        for (int l : left)
          if (inNode_[static_cast<std::size_t>(l)] != stamp) {
            changeGroup_.push_back(l);
            changeSide_.push_back(sideOf(w.beta, lineAt(l, w.level)));
          }
      }
      changeTo_[last] = static_cast<long>(changeGroup_.size());
    }
    w.from[i] = changeFrom_[last];
    w.to[i] = changeTo_[last];
  }
  for (int k : w.members) lastNode_[static_cast<std::size_t>(k)] = w.node;
}

// The pulls from outside on the batch's members, with the order proved,
// from the changes of sides alone, on all threads. The groups' pulls are
// shared out by group, each in order of the checks, so any number of
// shares gives the same values.
void PathCertifier::orderedPulls() {
  const int shares = std::max(threads_, 1);
  forEachChunk(threads_, shares, [&](int share, const Worker&) {
    for (NodeChecks& w : batch_)
      for (std::size_t m = 0; m < w.members.size(); ++m) {
        const int k = w.members[m];
        if (k % shares != share) continue;
        const long f = w.from[m];
        w.outside[m] =
            f < 0 ? pulls_.pull(k, &fullSides_[static_cast<std::size_t>(w.full) * K_])
                  : pulls_.pullAfter(k, &changeGroup_[static_cast<std::size_t>(f)],
                                     &changeSide_[static_cast<std::size_t>(f)],
                                     static_cast<std::size_t>(w.to[m] - f));
      }
  });
}

// The same without the order: the sides of all groups about each check's
// cluster, on all threads, a slice of the batch at a time (small enough
// for its sides to stay in cache), runs of checks finding their sides from
// the lines at their first check on; then the pulls they make.
void PathCertifier::pullsFromLines() {
  constexpr std::size_t kRun = 64, kSlice = 8 * kRun;
  const int shares = std::max(threads_, 1);
  sides_.resize(std::min(batch_.size(), kSlice) * K_);
  for (std::size_t s0 = 0; s0 < batch_.size(); s0 += kSlice) {
    const std::size_t s1 = std::min(batch_.size(), s0 + kSlice);
    const int runs = static_cast<int>((s1 - s0 + kRun - 1) / kRun);
    forEachChunk(threads_, runs, [&](int run, const Worker&) {
      const std::size_t r0 = s0 + static_cast<std::size_t>(run) * kRun;
      const std::size_t r1 = std::min(s1, r0 + kRun);
      std::vector<double> lb(baseBeta_), ls(baseStart_), lm(baseSlope_);
      std::size_t applied = 0;
      for (std::size_t r = r0; r < r1; ++r) {
        const NodeChecks& w = batch_[r];
        for (; applied < w.changed; ++applied) {
          const LineChange& x = changes_[applied];
          lb[x.group] = x.beta;
          ls[x.group] = x.start;
          lm[x.group] = x.slope;
        }
        const double level = w.level, beta = w.beta;
        signed char* g = &sides_[(r - s0) * K_];
        for (std::size_t k = 0; k < K_; ++k) g[k] = sideOf(beta, lb[k] + (level - ls[k]) * lm[k]);
      }
    });
    forEachChunk(threads_, shares, [&](int share, const Worker&) {
      for (std::size_t r = s0; r < s1; ++r) {
        NodeChecks& w = batch_[r];
        for (std::size_t m = 0; m < w.members.size(); ++m)
          if (w.members[m] % shares == share)
            w.outside[m] = pulls_.pull(w.members[m], &sides_[(r - s0) * K_]);
      }
    });
  }
}

// A maximum flow of the node's own at its start (j = 0) or its end.
void PathCertifier::solveOwn(ClusterCheck& check, NodeChecks& w, int j) {
  const int node = w.node;
  const double lambda = j == 0 ? path_.start[node] : end_[node];
  std::vector<double> sup;
  pullsAt(p_, w.members, w.outside, lambda, betaAt(node, lambda), sup);
  ClusterFlow& f = w.own[j];
  f.shortfall = check.solve(w.members, sup.data(), lambda);
  f.net = check.net();
  f.done = true;
}

// A fused node's rates' flow is ready to start once its parts' are.
bool PathCertifier::partsReady(const NodeChecks& w) const {
  const int node = w.node;
  if (w.members.size() == 1 || !ratesFrom_[node]) return true;
  return rateReady_[links_.firstChild[node]].load(std::memory_order_acquire) &&
         rateReady_[links_.secondChild[node]].load(std::memory_order_acquire);
}

// `work` on the batch's checks `list`, on all threads. A thread puts a node
// whose parts are not ready aside and goes on, so that a chain of fusions
// does not hold the other threads up; the earliest node not done always
// has its parts done.
void PathCertifier::onThreads(const std::vector<int>& list, const Work& work) {
  ChunkQueue queue(static_cast<int>(list.size()));
  std::atomic<int> nextSlot{0};
  auto ready = [&](int k) { return partsReady(batch_[static_cast<std::size_t>(list[k])]); };
  runParallel(threads_, [&](const Worker& worker) {
    const std::size_t slot = static_cast<std::size_t>(nextSlot++);
    auto run = [&](int k) {
      work(*checkers_[slot], batch_[static_cast<std::size_t>(list[k])], byGroup_[slot]);
    };
    std::vector<int> aside;
    for (;;) {
      auto it = std::find_if(aside.begin(), aside.end(), ready);
      if (it != aside.end()) {
        const int k = *it;
        aside.erase(it);
        run(k);
        continue;
      }
      int k = 0;
      if (queue.next(worker, k)) {
        if (ready(k))
          run(k);
        else
          aside.push_back(k);
        continue;
      }
      if (aside.empty()) break;
      if (!worker.waitFor([&] { return ready(aside.front()); })) return;
    }
  });
}

// The flows of one check's node: for one group its pulls alone; for several
// the rates' flow, from its parts' where it takes theirs over, and the
// maximum flows of its own that the carried flows will not do without.
void PathCertifier::nodeFlows(ClusterCheck& check, NodeChecks& w,
                              std::vector<double>& scratch) {
  const int node = w.node;
  const int c = static_cast<int>(w.members.size());
  const double s = path_.start[node], e = end_[node];
  if (c == 1) {
    const int k = w.members[0];
    const double o = w.outside[0];
    w.violation[0] = std::fabs(pullOn(p_, k, o, s, path_.beta[node]));
    w.violation[1] = std::fabs(std::isinf(e) ? rateOn(p_, k, o, path_.slope[node])
                                             : pullOn(p_, k, o, e, betaAt(node, e)));
    if (ratesTakenOver(node)) {
      keptRate_[static_cast<std::size_t>(node)] =
          noRates(w.members, static_cast<std::size_t>(room_[node]));
      rateReady_[node].store(1, std::memory_order_release);
    }
    return;
  }
  std::vector<double> rates;
  pullRates(p_, w.members, w.outside, path_.slope[node], rates);
  std::unique_ptr<KeptRate> kept;
  if (ratesFrom_[node]) {
    const int a = largerPart(path_, links_, node);
    const int b = a == links_.firstChild[node] ? links_.secondChild[node]
                                               : links_.firstChild[node];
    kept = std::move(keptRate_[static_cast<std::size_t>(a)]);
    joinRates(p_, *kept, *keptRate_[static_cast<std::size_t>(b)],
              crossDirection(path_, a, b, path_.start[node]));
    keptRate_[static_cast<std::size_t>(b)].reset();
  } else {
    kept = noRates(w.members, static_cast<std::size_t>(room_[node]));
  }
  // The rates in the order of the kept flow, and its net flows back in
  // the order of the members.
  for (int i = 0; i < c; ++i) scratch[w.members[static_cast<std::size_t>(i)]] = rates[i];
  std::vector<double> ordered(static_cast<std::size_t>(c));
  for (int i = 0; i < c; ++i) ordered[i] = scratch[kept->order[static_cast<std::size_t>(i)]];
  // Over a life of e - s the rates' shortfall counts e - s times: what
  // is well within the end check's allowance needs no maximum flow.
  // In the limit it is the check.
  const double allowance = kCarried * (spread_ + e * rows_);
  const double enough = std::isinf(e) ? 0 : allowance / (4 * (e - s));
  w.rate.shortfall = check.solveFrom(kept->flow, kept->order, ordered.data(), 1.0, enough);
  for (int i = 0; i < c; ++i) scratch[kept->order[static_cast<std::size_t>(i)]] = kept->flow.net[i];
  w.rate.net.resize(static_cast<std::size_t>(c));
  for (int i = 0; i < c; ++i) w.rate.net[i] = scratch[w.members[static_cast<std::size_t>(i)]];
  w.rate.done = true;
  if (ratesTakenOver(node)) {
    keptRate_[static_cast<std::size_t>(node)] = std::move(kept);
    rateReady_[node].store(1, std::memory_order_release);
  }
  if (!links_.fused[node]) solveOwn(check, w, 0);
  // Where the rates do not pass, the carried flow will not do at the end.
  if (!std::isinf(e) && !((e - s) * w.rate.shortfall <= allowance)) solveOwn(check, w, 1);
}

// The flows carried from node to node, in order. A node whose carried flow
// falls short waits for its own, and so do the nodes that take its flow
// over; those flows are solved on all threads, and the batch taken again,
// until none is missing.
void PathCertifier::carryFlows() {
  for (;;) {
    std::vector<int> missing;
    for (std::size_t b = 0; b < batch_.size(); ++b) {
      NodeChecks& w = batch_[b];
      if (w.members.size() == 1) {
        if (takenOver(w.node)) endNet_[w.node].assign(1, 0.0);
        continue;
      }
      w.waiting = false;
      if (links_.fused[w.node])
        for (int child : {links_.firstChild[w.node], links_.secondChild[w.node]}) {
          const int it = itemOf_[static_cast<std::size_t>(child)];
          w.waiting = w.waiting || (it >= 0 && batch_[static_cast<std::size_t>(it)].waiting);
        }
      resolve(w);
      const bool short0 = w.wanted[0] && !w.own[0].done;
      const bool short1 = w.wanted[1] && !w.own[1].done;
      if ((short0 || short1) && !w.waiting) missing.push_back(static_cast<int>(b));
      w.waiting = w.waiting || short0 || short1;
    }
    if (missing.empty()) return;
    onThreads(missing, [&](ClusterCheck& check, NodeChecks& w, std::vector<double>&) {
      for (int j = 0; j < 2; ++j)
        if (w.wanted[j] && !w.own[j].done) solveOwn(check, w, j);
    });
  }
}

// The flow of a fused node at its start, into net_: its parts' end flows,
// and the pairs between them at capacity in the direction of the pull.
void PathCertifier::carryOver(const NodeChecks& w) {
  const int a = links_.firstChild[w.node], b = links_.secondChild[w.node];
  const NodeMembers::Range ma = members_(a), mb = members_(b);
  for (std::size_t j = 0; j < ma.size(); ++j) groupNet_[ma[j]] = endNet_[a][j];
  for (std::size_t j = 0; j < mb.size(); ++j) groupNet_[mb[j]] = endNet_[b][j];
  const double lambda = path_.start[w.node];
  const double x = crossDirection(path_, a, b, lambda) * lambda;
  if (x != 0) {
    for (int l : mb) cross_[l] = 0;
    for (int k : ma) {
      const double* row = p_.weights + static_cast<std::size_t>(k) * K_;
      double s = 0;
      for (int l : mb) {
        s += row[l];
        cross_[l] += row[l];
      }
      groupNet_[k] += x * s;
    }
    for (int l : mb) groupNet_[l] -= x * cross_[l];
  }
  net_.resize(w.members.size());
  for (std::size_t i = 0; i < w.members.size(); ++i) net_[i] = groupNet_[w.members[i]];
}

// A check's shortfall by the flow carried to it (in net_), or by its own
// flow where that one is smaller; wanted when the carried one is too large.
void PathCertifier::settle(NodeChecks& w, int j, double scale) {
  const double carried = unpassed(supply_.data(), net_.data(), static_cast<int>(net_.size()));
  w.violation[j] = carried;
  w.wanted[j] = !(carried <= kStands * scale);
  const ClusterFlow& own = w.own[j];
  if (own.done && !(own.shortfall >= carried)) {
    w.violation[j] = own.shortfall;
    net_ = own.net;
  }
}

// The results of a node of several groups from its flows and its parts'.
void PathCertifier::resolve(NodeChecks& w) {
  const int node = w.node;
  const double s = path_.start[node], e = end_[node];
  if (links_.fused[node]) {
    carryOver(w);
    pullsAt(p_, w.members, w.outside, s, path_.beta[node], supply_);
    settle(w, 0, spread_ + s * rows_);
  } else {
    net_ = w.own[0].net;
    w.violation[0] = w.own[0].shortfall;
  }
  if (std::isinf(e)) {
    w.violation[1] = w.rate.shortfall;
    return;
  }
  for (std::size_t i = 0; i < net_.size(); ++i) net_[i] += (e - s) * w.rate.net[i];
  pullsAt(p_, w.members, w.outside, e, betaAt(node, e), supply_);
  settle(w, 1, spread_ + e * rows_);
  if (takenOver(node)) endNet_[node] = net_;
}

void PathCertifier::recordBatch() {
  for (const NodeChecks& w : batch_) {
    const int node = w.node;
    const double s = path_.start[node], e = end_[node];
    record(w.violation[1], std::isinf(e) ? rows_ : spread_ + e * rows_, e, node);
    if (w.members.size() > 1 || links_.splitPart[node])
      record(w.violation[0], spread_ + s * rows_, s, node);
    itemOf_[static_cast<std::size_t>(node)] = -1;
    if (links_.fused[node]) {
      std::vector<double>().swap(endNet_[static_cast<std::size_t>(links_.firstChild[node])]);
      std::vector<double>().swap(endNet_[static_cast<std::size_t>(links_.secondChild[node])]);
    }
  }
}

}  // namespace

PathCertificate certifyPath(const FusedProblem& p, const FlatPath& path,
                            int threads) {
  return PathCertifier(p, path, threads).run();
}

}  // namespace kelto
