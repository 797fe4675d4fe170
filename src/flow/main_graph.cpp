#include "flow/main_graph.h"

#include <cfloat>
#include <cstddef>

namespace kelto {

namespace {

double sign(double x) {
  if (x > 0) return 1.0;
  if (x < 0) return -1.0;
  return 0.0;
}

// Marks the members of a cluster, and clears the marks however the scope is
// left.
class MemberMarks {
 public:
  MemberMarks(std::vector<char>& mark, const std::vector<int>& members)
      : mark_(mark), members_(members) {
    for (int m : members_) mark_[m] = 1;
  }
  ~MemberMarks() {
    for (int m : members_) mark_[m] = 0;
  }
  MemberMarks(const MemberMarks&) = delete;
  MemberMarks& operator=(const MemberMarks&) = delete;

 private:
  std::vector<char>& mark_;
  const std::vector<int>& members_;
};

// A pair's state is four doubles; its flags are a byte beside it.
static_assert(sizeof(PairState) == 4 * sizeof(double), "a pair is four doubles");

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
    flags_.assign(pairs, 0);
    // Row a starts at the index of the pair (a, a + 1), less a + 1 so that
    // adding b gives the pair (a, b); for a = 0 that wraps around, as
    // unsigned arithmetic does exactly.
    rowStart_.resize(k);
    std::size_t first = 0;
    for (std::size_t a = 0; a < k; ++a) {
      rowStart_[a] = first - (a + 1);
      first += k - 1 - a;
    }
    member_.assign(k, 0);
  }
}

double MainGraph::capacity(std::size_t p, bool reversed) const {
  return unlimited(p, reversed) ? DBL_MAX : pairs_[p].weight;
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
  flags_[p] = 0;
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
  std::vector<double> supply(members.size());
  {
    MemberMarks marks(member_, members);
    // The supply of every member: the pull of the groups outside the
    // cluster, read from the signs of the flows on the pairs that leave it
    // (the reverse direction's sign from the negated forward flow: a zero
    // has sign 0 either way), less the member's share of the cluster's
    // movement.
    for (std::size_t i = 0; i < members.size(); ++i) {
      const int u = members[i];
      double s = 0;
      for (int v = 0; v < u; ++v) {
        if (member_[v]) continue;
        const PairState& e = pairs_[pairIndex(v, u)];
        s = s - sign(-e.flow) * e.weight;
      }
      for (int v = u + 1; v < K_; ++v) {
        if (member_[v]) continue;
        const PairState& e = pairs_[pairIndex(u, v)];
        s = s - sign(e.flow) * e.weight;
      }
      supply[i] = s - static_cast<double>(leafSizes[u]) * slope;
    }
  }
  auto net = std::make_unique<MxFlowGraph>(*this, members, supply);
  net->movement = slope;
  net->epsilon = epsilon_;
  return net;
}

}  // namespace kelto
