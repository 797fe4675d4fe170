// Whether given supplies can be passed between the members of one cluster
// over its internal pairs, each pair carrying at most its capacity either
// way: a maximum flow from the members with a surplus to the members with a
// deficit, on a complete graph held as a dense matrix.
//
// The flow found is also a witness: the supply it leaves unpassed bounds,
// from above, how far the supplies are from being passable, whatever
// rounding did to the flow on its way.
#pragma once

#include <cstddef>
#include <vector>

namespace kelto {

// Makes room for n values in a matrix buffer that is refilled for clusters
// of growing size, at most `most`: at least doubling its room (up to
// `most`), so that a cluster that grows by one member at a time does not
// take (and fault in) new memory at every check.
void reserveMatrix(std::vector<double>& buffer, std::size_t n, std::size_t most);

class DenseFlow {
 public:
  // c members; pair u, v may carry scale * weight[u * c + v] either way
  // (weight: c x c, row-major, symmetric, zero diagonal); supply: c values
  // (positive: surplus). Both are only read, and only during the call.
  // Without `witness` the shortfall is the surplus the flow did not pass,
  // which rounding in the flow may put a little off (cheaper: no pass over
  // the flows at the end).
  void solve(int c, const double* weight, double scale, const double* supply,
             bool witness = true);

  // The most members a solve will see (0: not known), which bounds the
  // room its buffers take.
  void setMostMembers(int most) { most_ = most; }

  // The largest amount by which the supply of a set of members, or its
  // opposite, exceeds the capacity of the pairs that leave the set: 0 when
  // the supplies can be passed. Computed from the flow found (the larger of
  // the surplus and the deficit it leaves unpassed), so it is never below
  // the true amount.
  double shortfall() const { return shortfall_; }

  // 1 for the members from which no unfilled deficit can be reached through
  // a pair with capacity to spare: the surplus side of a minimum cut.
  const std::vector<char>& surplusSide() const { return surplusSide_; }

 private:
  // Capacity left on u -> v. The flows are antisymmetric to the bit and the
  // capacities symmetric, so the same number is read from row v as
  // cap(v, u) + flow(v, u): every pass over the matrix goes along rows.
  double residual(int u, int v) const {
    return scale_ * weight_[at(u, v)] - flow_[at(u, v)];
  }
  std::size_t at(int u, int v) const {
    return static_cast<std::size_t>(u) * static_cast<std::size_t>(c_) +
           static_cast<std::size_t>(v);
  }
  void push(int u, int v, double d, double left);
  void globalRelabel();
  void discharge(int u);
  void enqueue(int u);

  int c_ = 0;
  int most_ = 0;
  int unreachable_ = 0;          // label of a member cut off from the deficits
  const double* weight_ = nullptr;
  double scale_ = 0;
  std::vector<double> flow_;     // c x c: flow on u -> v, = -flow on v -> u
  std::vector<double> excess_;
  std::vector<double> sinkLeft_;  // deficit still unfilled
  std::vector<int> label_;
  std::vector<int> current_;      // next pair to look at in a discharge
  std::vector<int> labelCount_;
  std::vector<int> queue_;
  std::vector<int> order_;        // scratch of the global relabelling
  std::vector<char> queued_;
  std::vector<char> surplusSide_;
  std::size_t head_ = 0;
  long relabels_ = 0;
  double shortfall_ = 0;
};

}  // namespace kelto
