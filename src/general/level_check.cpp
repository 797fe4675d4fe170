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
#include <cmath>
#include <cstddef>
#include <vector>

#include "flow/dense_flow.h"
#include "general/ktgeneral.h"
#include "host/failure.h"
#include "host/host.h"

namespace kelto {

using withsplit::Group;

namespace {

// A cluster's members with their lines of pull and the weights of its
// internal pairs.
struct ClusterPull {
  int c = 0;
  std::vector<double> n, m, s;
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

  ClusterPull q;
  q.c = Q->ngroups;
  q.beta = Q->beta + (lambda - Q->lambda) * Q->slope;
  q.lambda = lambda;
  q.slope = Q->slope;
  const std::vector<int>& members = Q->members;
  std::vector<char>& inside = levelInside_;
  inside.resize(static_cast<std::size_t>(K), 0);
  for (int u : members) inside[u] = 1;
  q.n.resize(members.size());
  q.m.resize(members.size());
  q.s.resize(members.size());
  for (int i = 0; i < q.c; ++i) {
    const int u = members[static_cast<std::size_t>(i)];
    q.n[i] = static_cast<double>(leafSizes_[u]);
    q.m[i] = leaves_[u]->beta;
    // The pairs leaving the cluster read their order from their flows'
    // signs, as the network of the cluster would; the others add up to the
    // member's share of the cluster's pairs.
    const double* w = graph.weightRow(u);
    const signed char* f = graph.flowSignRow(u);
    double s = 0, total = 0;
    for (int v = 0; v < K; ++v) {
      if (inside[v]) {
        total += w[v];
        continue;
      }
      if (f[v] > 0) s -= w[v];
      else if (f[v] < 0) s += w[v];
    }
    q.s[i] = s;
    if (total > q.maxRow) q.maxRow = total;
  }
  for (int u : members) inside[u] = 0;
  q.w.base = graph.weightRow(0);
  q.w.ld = static_cast<std::size_t>(K);
  q.w.index = members.data();

  std::vector<double> supply(members.size());
  DenseFlow& flow = levelFlow_;
  flow.setMostMembers(K);
  // For ever whole, when the rates pass with every pair at its weight.
  for (int i = 0; i < q.c; ++i) supply[i] = q.rate(i);
  flow.solve(q.c, q.w, 1.0, supply.data(), false);
  if (flow.shortfall() <= tolerance_ * q.rateScale()) {
    if (verbose) console("Group will never split.\n");
    return;
  }
  std::vector<char> side = flow.surplusSide();
  auto splitNow = [&](const std::vector<char>& up) {
    if (verbose) console("Splitting at %f.\n", lambda);
    std::vector<int> upper;
    for (int i = 0; i < q.c; ++i)
      if (up[i]) upper.push_back(members[static_cast<std::size_t>(i)]);
    splitAlong(lambda, p, upper);
  };
  if (!properPart(side)) throw Failure(FailureKind::Split, kNoLevel);

  const int kMaxSteps = 200;
  for (int step = 0; step < kMaxSteps; ++step) {
    const CutLine line = cutLine(q, side);
    const double level = line.level;
    if (!(line.rate > 0) || level <= lambda * (1 + tolerance_)) {
      // The set is torn off at once.
      splitNow(side);
      return;
    }
    for (int i = 0; i < q.c; ++i) supply[i] = q.pull(i, level);
    flow.solve(q.c, q.w, level, supply.data(), false);
    if (flow.shortfall() <= tolerance_ * q.pullScale(level)) {
      for (int i = 0; i < q.c; ++i)
        if (side[i]) Q->upperSide.push_back(members[static_cast<std::size_t>(i)]);
      if (verbose) console("New event scheduled at %f.\n", level);
      Q->checkEvent = events.insert({level, withsplit::Event{p, 'T'}});
      return;
    }
    side = flow.surplusSide();
    if (!properPart(side)) throw Failure(FailureKind::Split, kNoLevel);
    const CutLine next = cutLine(q, side);
    if (!(next.level < level)) {
      // A set violated at `level` whose line crosses 0 no earlier: it is
      // violated at the check's own level already.
      splitNow(side);
      return;
    }
  }
  throw Failure(FailureKind::Split, kNoLevel);
}

}  // namespace kelto
