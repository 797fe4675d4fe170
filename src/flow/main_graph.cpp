#include "flow/main_graph.h"

#include <cfloat>
#include <cstddef>

namespace kelto {

namespace {

// 1, -1 or 0 (for a zero or a NaN), without a branch: the scans of the
// supplies read the flows from all over the graph, and a branch on a value
// still in flight would wait for each one in turn.
double sign(double x) {
  return static_cast<double>(static_cast<int>(x > 0) - static_cast<int>(x < 0));
}

// A pair is five doubles, its flags among them.
static_assert(sizeof(PairState) + sizeof(PairTension) == 5 * sizeof(double),
              "a pair is five doubles");

}  // namespace

void MainGraph::Construct(int K, double epsilon, bool compact) {
  K_ = K;
  epsilon_ = epsilon;
  compact_ = compact;
  const std::size_t k = static_cast<std::size_t>(K);
  if (compact) {
    weight_.assign(k * k, 0.0);
    flowSign_.assign(k * k, 0);
  } else {
    const std::size_t pairs = k * (k > 0 ? k - 1 : 0) / 2;
    pairs_.assign(pairs, PairState{});
    tensions_.assign(pairs, PairTension{});
    // Row a starts at the index of the pair (a, a + 1), less a + 1 so that
    // adding b gives the pair (a, b); for a = 0 that wraps around, as
    // unsigned arithmetic does exactly.
    rowStart_.resize(k);
    std::size_t first = 0;
    for (std::size_t a = 0; a < k; ++a) {
      rowStart_[a] = first - (a + 1);
      first += k - 1 - a;
    }
  }
}

void MainGraph::addEdge(int a, int b, int direction, double w) {
  const double d = direction;
  if (compact_) {
    weight_[offset(a, b)] = w;
    weight_[offset(b, a)] = w;
    flowSign_[offset(a, b)] = static_cast<signed char>(sign(d * w));
    flowSign_[offset(b, a)] = static_cast<signed char>(sign(-d * w));
    return;
  }
  // The flows d w on a -> b and -d w on b -> a; a cap of w on the arc that
  // runs downwards, none on the other.
  const double ab = d * w;
  const double ba = -d * w;
  const bool swapped = b < a;
  const std::size_t p = swapped ? pairIndex(b, a) : pairIndex(a, b);
  pairs_[p] = PairState{};
  tensions_[p] = PairTension{};
  pairs_[p].weight = w;
  if (swapped)
    setFlows(p, ba, ab);
  else
    setFlows(p, ab, ba);
  setTensions(p, 0.0, 0.0);
  if (direction == 1) setUnlimited(p, !swapped, true);
  if (direction == -1) setUnlimited(p, swapped, true);
}

void MainGraph::setAbove(int u, int v) {
  if (compact_) {
    const double w = weight_[offset(u, v)];
    flowSign_[offset(u, v)] = static_cast<signed char>(sign(w));
    flowSign_[offset(v, u)] = static_cast<signed char>(sign(-w));
    return;
  }
  if (u < v) {
    const std::size_t p = pairIndex(u, v);
    setFlows(p, pairs_[p].weight, -pairs_[p].weight);
  } else {
    const std::size_t p = pairIndex(v, u);
    setFlows(p, -pairs_[p].weight, pairs_[p].weight);
  }
}

std::unique_ptr<MxFlowGraph> MainGraph::subGraph(
    const std::vector<int>& members, const std::vector<int>& leafSizes,
    double slope) {
  // The supply of every member: the pull of the groups outside the cluster,
  // read from the signs of the flows on the pairs that leave it, added in
  // increasing order of the outside group, less the member's share of the
  // cluster's movement. The pairs with the outside groups below a member
  // are read row by row of the graph (the reverse direction's sign from the
  // negated forward flow: a zero has sign 0 either way), then those above
  // it along the member's own row.
  const std::size_t m = members.size();
  std::vector<double> supply(m, 0.0);
  std::vector<int> outside;
  outside.reserve(static_cast<std::size_t>(K_) - m);
  for (int v = 0, i = 0; v < K_; ++v) {
    if (static_cast<std::size_t>(i) < m && members[i] == v)
      ++i;
    else
      outside.push_back(v);
  }
  // Each outside group's pairs with the cluster are a different row: its
  // first one is asked for a few rows ahead.
  constexpr std::size_t kAhead = 16;
  std::size_t first = 0;  // the first member above v
  for (std::size_t k = 0; k < outside.size(); ++k) {
    const int v = outside[k];
    while (first < m && members[first] < v) ++first;
    if (first == m) break;
    if (k + kAhead < outside.size() && outside[k + kAhead] < members[first])
      prefetch(&pairs_[pairIndex(outside[k + kAhead], members[first])]);
    for (std::size_t i = first; i < m; ++i) {
      const PairState& e = pairs_[pairIndex(v, members[i])];
      supply[i] = supply[i] - sign(-e.flow) * e.weight;
    }
  }
  std::size_t above = 0;  // the first outside group above u
  for (std::size_t i = 0; i < m; ++i) {
    const int u = members[i];
    while (above < outside.size() && outside[above] < u) ++above;
    double s = supply[i];
    for (std::size_t k = above; k < outside.size(); ++k) {
      const PairState& e = pairs_[pairIndex(u, outside[k])];
      s = s - sign(e.flow) * e.weight;
    }
    supply[i] = s - static_cast<double>(leafSizes[u]) * slope;
  }
  auto net = std::make_unique<MxFlowGraph>(*this, members, supply);
  net->movement = slope;
  net->epsilon = epsilon_;
  return net;
}

}  // namespace kelto
