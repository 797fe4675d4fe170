// Whether given supplies can be passed between the members of one cluster
// over its internal pairs, each pair carrying at most its capacity either
// way: a maximum flow from the members with a surplus to the members with a
// deficit, on a complete graph held as a dense matrix.
//
// The flow found is also a witness: the supply it leaves unpassed bounds,
// from above, how far the supplies are from being passable, whatever
// rounding did to the flow on its way.
#pragma once

#include <vector>

namespace kelto {

class DenseFlow {
 public:
  // c members; cap: c x c, row-major, symmetric, zero diagonal; supply: c
  // values (positive: surplus). Both are only read, and only during the call.
  // Without `witness` the shortfall is the surplus the flow did not pass,
  // which rounding in the flow may put a little off (cheaper: no pass over
  // the matrix by columns).
  void solve(int c, const double* cap, const double* supply,
             bool witness = true);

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
  void globalRelabel();
  void discharge(int u);
  void enqueue(int u);

  int c_ = 0;
  int unreachable_ = 0;          // label of a member cut off from the deficits
  std::vector<double> residual_;  // c x c: capacity left on u -> v
  std::vector<double> excess_;
  std::vector<double> sinkLeft_;  // deficit still unfilled
  std::vector<int> label_;
  std::vector<int> current_;      // next pair to look at in a discharge
  std::vector<int> labelCount_;
  std::vector<int> queue_;
  std::vector<char> queued_;
  std::vector<char> surplusSide_;
  std::size_t head_ = 0;
  long relabels_ = 0;
  double shortfall_ = 0;
};

}  // namespace kelto
