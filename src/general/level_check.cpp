// Checks of a cluster on levels, to a relative tolerance.
//
// While a cluster C is current, the pull on member u from outside it (the
// data and the groups in other clusters) is affine in lambda:
// p_u(l) = n_u (m_u - b_C(l)) + l s_u, s_u the weights of u's pairs to the
// groups above C less those to the groups below. C stays whole at l exactly
// when its internal pairs can pass these pulls, pair uv carrying at most
// l w_uv: when v(l) = max_S (sum_S p(l) - l cut(S)) is 0, S ranging over
// the sets of members. v is the largest of affine functions of l, one per
// set, so it is convex: C, whole where it is checked (l0), stays whole up to
// the first level beyond l0 at which v turns positive, and for ever when the
// rate of the pulls, d = dp/dl, passes with every pair capped at its weight.
//
// That level is found by Newton's method from above on the sets: the set of
// largest rate gives the level at which its line crosses 0; at that level
// either the pulls pass (the level is found, and that set is the part that
// leaves upwards there), or a maximum flow gives the set most violated
// there, whose line crosses 0 earlier. Every step is exact on its set, so
// there are finitely many, and no tension is followed from check to check:
// the walk of the rates, whose steps shrink without end near a split,
// is not needed.
#include "general/level_check.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "general/ktgeneral.h"
#include "host/failure.h"
#include "host/host.h"

namespace kelto {

using withsplit::Group;

namespace withsplit {

namespace {

// The pull rate of pair u, v on u from v outside u's cluster, as its flow
// reads it: v above u pulls u up.
double pairRate(const double* w, const signed char* f, int v) {
  return f[v] > 0 ? -w[v] : f[v] < 0 ? w[v] : 0.0;
}

// Of member u, the pull rates and the weights of its pairs to `others`,
// each added in the order of `others`.
void crossSums(const MainGraph& graph, int u, const std::vector<int>& others,
               double& rate, double& weight) {
  const double* w = graph.weightRow(u);
  const signed char* f = graph.flowSignRow(u);
  double r = 0, t = 0;
  for (int v : others) {
    r += pairRate(w, f, v);
    t += w[v];
  }
  rate = r;
  weight = t;
}

}  // namespace

// A cluster's members with their lines of pull and the weights of its
// internal pairs.
struct ClusterPull {
  int c = 0;
  const double* n = nullptr;
  const double* m = nullptr;
  const double* s = nullptr;
  PairWeights w;
  double beta = 0, lambda = 0, slope = 0;
  double maxRow = 0;

  double pull(int i, double l) const {
    return n[i] * (m[i] - (beta + (l - lambda) * slope)) + l * s[i];
  }
  double rate(int i) const { return s[i] - n[i] * slope; }
  // The size of the terms that make up the pulls at l (or the rates): what
  // rounding is relative to.
  double pullScale(double l) const {
    const double b = std::fabs(beta + (l - lambda) * slope);
    double t = l * maxRow;
    for (int i = 0; i < c; ++i) t += n[i] * (std::fabs(m[i]) + b) + l * std::fabs(s[i]);
    return t;
  }
  double rateScale() const {
    double t = maxRow;
    for (int i = 0; i < c; ++i) t += std::fabs(s[i]) + n[i] * std::fabs(slope);
    return t;
  }
};

namespace {

// How many times a cluster's own tolerance the net pull it carries may be
// (see LevelChecker::check): the clusters whose tolerance it comes from are
// at most this many times larger in scale.
constexpr double kNetPullBound = 1e4;

struct CutLine {
  double rate = 0;   // slope of sum_S p - l cut(S) in l
  double level = 0;  // where it crosses 0
};

// The line of the set `side` (1 = in the set).
CutLine cutLine(const ClusterPull& q, const std::vector<char>& side) {
  double cut = 0, pullAt0 = 0, rate = 0;
  for (int i = 0; i < q.c; ++i) {
    if (!side[i]) continue;
    pullAt0 += q.pull(i, q.lambda);
    rate += q.rate(i);
    const double* row = q.w.row(i);
    for (int j = 0; j < q.c; ++j)
      if (!side[j]) cut += row[q.w.index[j]];
  }
  CutLine line;
  line.rate = rate - cut;
  const double slack = q.lambda * cut - pullAt0;
  line.level = q.lambda + (slack > 0 ? slack : 0) / line.rate;
  return line;
}

bool properPart(const std::vector<char>& side) {
  bool in = false, out = false;
  for (char x : side) (x ? in : out) = true;
  return in && out;
}

const char* const kNoLevel =
    "A splitting group is empty. There are approximation errors. \n Try to "
    "increase the epsilon tolerance parameter.";

}  // namespace

void leafLines(const MainGraph& graph, int u, MemberLines& out) {
  const int K = graph.size();
  const double* w = graph.weightRow(u);
  const signed char* f = graph.flowSignRow(u);
  double s = 0;
  for (int v = 0; v < K; ++v) {
    if (v == u) continue;
    if (f[v] > 0) s -= w[v];
    else if (f[v] < 0) s += w[v];
  }
  out.outsideRate.assign(1, s);
  out.insideWeight.assign(1, 0.0);
}

void fusedLines(const MainGraph& graph, const std::vector<int>& lowerMembers,
                const MemberLines& lower, const std::vector<int>& upperMembers,
                const MemberLines& upper, MemberLines& out) {
  const std::size_t a = lowerMembers.size(), b = upperMembers.size();
  out.outsideRate.clear();
  out.insideWeight.clear();
  out.outsideRate.reserve(a + b);
  out.insideWeight.reserve(a + b);
  std::size_t i = 0, j = 0;
  while (i < a || j < b) {
    const bool fromLower = j == b || (i < a && lowerMembers[i] < upperMembers[j]);
    const int u = fromLower ? lowerMembers[i] : upperMembers[j];
    const MemberLines& own = fromLower ? lower : upper;
    const std::size_t at = fromLower ? i++ : j++;
    double rate, weight;
    crossSums(graph, u, fromLower ? upperMembers : lowerMembers, rate, weight);
    // The pairs to the other cluster now lie inside.
    out.outsideRate.push_back(own.outsideRate[at] - rate);
    out.insideWeight.push_back(own.insideWeight[at] + weight);
  }
}

void partLines(const MainGraph& graph, const std::vector<int>& members,
               const MemberLines& whole, const std::vector<char>& up,
               MemberLines& upper, MemberLines& lower) {
  std::vector<int> ups, downs;
  for (std::size_t i = 0; i < members.size(); ++i)
    (up[i] ? ups : downs).push_back(members[i]);
  for (MemberLines* part : {&upper, &lower}) {
    part->outsideRate.clear();
    part->insideWeight.clear();
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    MemberLines& part = up[i] ? upper : lower;
    double rate, weight;
    crossSums(graph, members[i], up[i] ? downs : ups, rate, weight);
    // The pairs to the other part now leave the cluster.
    part.outsideRate.push_back(whole.outsideRate[i] + rate);
    part.insideWeight.push_back(whole.insideWeight[i] - weight);
  }
}

LevelChecker::LevelChecker(const MainGraph& graph,
                           const std::vector<int>& leafSizes,
                           const std::vector<double>& means, double tolerance,
                           bool poll, int most)
    : graph_(graph), leafSizes_(leafSizes), means_(means), tolerance_(tolerance) {
  flow_.setMostMembers(most);
  flow_.setPolling(poll);
}

LevelOutcome LevelChecker::check(const CheckedCluster& cluster) {
  const std::vector<int>& members = *cluster.members;
  const MemberLines& lines = *cluster.lines;
  ClusterPull q;
  q.c = static_cast<int>(members.size());
  q.beta = cluster.beta;
  q.lambda = cluster.lambda;
  q.slope = cluster.slope;
  n_.resize(members.size());
  m_.resize(members.size());
  for (int i = 0; i < q.c; ++i) {
    const int u = members[static_cast<std::size_t>(i)];
    n_[i] = static_cast<double>(leafSizes_[u]);
    m_[i] = means_[u];
    if (lines.insideWeight[i] > q.maxRow) q.maxRow = lines.insideWeight[i];
  }
  q.n = n_.data();
  q.m = m_.data();
  q.s = lines.outsideRate.data();
  q.w.base = graph_.weightRow(0);
  q.w.ld = static_cast<std::size_t>(graph_.size());
  q.w.index = members.data();

  LevelOutcome out;
  if (search(q, members, out)) return out;
  // The flow filled every deficit and what it left is the cluster's net
  // pull: no set of members is torn off by it. A split level accepted to the
  // tolerance of a larger cluster leaves its parts such a net pull (their
  // coefficient a little off the one their pulls balance at), which fusions
  // and splits carry on to the clusters made from them; in a cluster of a
  // smaller scale it may exceed that cluster's tolerance. The sets are then
  // sought in the cluster as its pulls balance it: its coefficient and slope
  // moved by the net pull and its rate over the counts, which share the
  // coefficient's error out over its parts by their counts.
  double N = 0, E = 0, R = 0;
  for (int i = 0; i < q.c; ++i) {
    N += q.n[i];
    E += q.pull(i, q.lambda);
    R += q.rate(i);
  }
  // Net pulls come from the tolerance of larger clusters: one beyond many
  // times this cluster's own is no such residue, and fails as before.
  if (!(std::fabs(E) <= kNetPullBound * tolerance_ * q.pullScale(q.lambda))) {
    throw Failure(FailureKind::Split, kNoLevel);
  }
  ClusterPull balanced = q;
  balanced.beta = q.beta + E / N;
  balanced.slope = q.slope + R / N;
  out = LevelOutcome();
  if (search(balanced, members, out)) return out;
  throw Failure(FailureKind::Split, kNoLevel);
}

// False on a surplus that no proper set explains: the flow's surplus side
// is the whole cluster.
bool LevelChecker::search(const ClusterPull& q, const std::vector<int>& members,
                          LevelOutcome& out) {
  auto upperOf = [&](const std::vector<char>& side) {
    for (int i = 0; i < q.c; ++i)
      if (side[i]) out.upper.push_back(members[static_cast<std::size_t>(i)]);
  };
  std::vector<double>& supply = supply_;
  supply.resize(members.size());
  DenseFlow& flow = flow_;
  // For ever whole, when the rates pass with every pair at its weight.
  for (int i = 0; i < q.c; ++i) supply[i] = q.rate(i);
  flow.solve(q.c, q.w, 1.0, supply.data(), false);
  if (flow.shortfall() <= tolerance_ * q.rateScale()) return true;
  std::vector<char>& side = side_;
  side = flow.surplusSide();
  if (!properPart(side)) return false;

  const int kMaxSteps = 200;
  const double lambda = q.lambda;
  for (int step = 0; step < kMaxSteps; ++step) {
    const CutLine line = cutLine(q, side);
    const double level = line.level;
    if (!(line.rate > 0) || level <= lambda * (1 + tolerance_)) {
      // The set is torn off at once.
      out.kind = LevelOutcome::Kind::SplitsNow;
      upperOf(side);
      return true;
    }
    for (int i = 0; i < q.c; ++i) supply[i] = q.pull(i, level);
    flow.solve(q.c, q.w, level, supply.data(), false);
    if (flow.shortfall() <= tolerance_ * q.pullScale(level)) {
      out.kind = LevelOutcome::Kind::SplitsLater;
      out.level = level;
      upperOf(side);
      return true;
    }
    side = flow.surplusSide();
    if (!properPart(side)) return false;
    const CutLine next = cutLine(q, side);
    if (!(next.level < level)) {
      // A set violated at `level` whose line crosses 0 no earlier: it is
      // violated at the check's own level already.
      out.kind = LevelOutcome::Kind::SplitsNow;
      upperOf(side);
      return true;
    }
  }
  throw Failure(FailureKind::Split, kNoLevel);
}

}  // namespace withsplit

void KTGeneral::levelCheck(double lambda, Position p, bool isNew) {
  Group* Q = *p;
  if (!isNew && !Q->upperSide.empty()) {
    std::vector<int> upper;
    upper.swap(Q->upperSide);
    if (verbose) console("Splitting at %f.\n", lambda);
    splitAlong(lambda, p, upper);
    return;
  }
  Q->upperSide.clear();
  withsplit::CheckedCluster cluster;
  cluster.members = &Q->members;
  cluster.lines = &Q->lines;
  cluster.beta = Q->beta + (lambda - Q->lambda) * Q->slope;
  cluster.slope = Q->slope;
  cluster.lambda = lambda;
  withsplit::LevelOutcome out;
  if (!(isNew && ahead_ && ahead_->take(*Q, lambda, *checker_, out)))
    out = checker_->check(cluster);
  switch (out.kind) {
    case withsplit::LevelOutcome::Kind::Whole:
      if (verbose) console("Group will never split.\n");
      return;
    case withsplit::LevelOutcome::Kind::SplitsNow:
      if (verbose) console("Splitting at %f.\n", lambda);
      splitAlong(lambda, p, out.upper);
      return;
    case withsplit::LevelOutcome::Kind::SplitsLater:
      Q->upperSide.swap(out.upper);
      if (verbose) console("New event scheduled at %f.\n", out.level);
      Q->checkEvent = events.insert({out.level, withsplit::Event{p, 'T'}});
      return;
  }
}

}  // namespace kelto
