// Whether given supplies can be passed between the members of one cluster
// over its internal pairs, each pair carrying at most its capacity either
// way: a maximum flow from the members with a surplus to the members with a
// deficit, on a complete graph.
//
// The flow found is also a witness: the supply it leaves unpassed bounds,
// from above, how far the supplies are from being passable, whatever
// rounding did to the flow on its way.
#pragma once

#include <cstddef>
#include <vector>

#include "host/large_pages.h"

namespace kelto {

// The weights of a cluster's pairs, read in place from a larger symmetric
// matrix with a zero diagonal: member u is row and column index[u] of the
// row-major matrix at `base` with rows of `ld` values.
struct PairWeights {
  const double* base = nullptr;
  std::size_t ld = 0;
  const int* index = nullptr;

  const double* row(int u) const {
    return base + static_cast<std::size_t>(index[u]) * ld;
  }
  double operator()(int u, int v) const { return row(u)[index[v]]; }
};

// The larger of the surplus and the deficit that net flows `net` leave
// unpassed of `supply` (c values each): NaN when any is.
double unpassed(const double* supply, const double* net, int c);

// A flow its owner keeps from solve to solve: room for ld x ld members, the
// flow on u -> v at u * ld + v, antisymmetric and each within its pair's
// capacity, and the net flow out of each member (ld values). The matrix is
// read and written by rows and columns at random, so it sits on large pages.
struct KeptFlow {
  std::size_t ld = 0;
  std::vector<double, LargePageAllocator<double>> flow;
  std::vector<double> net;
};

class DenseFlow {
 public:
  // The most members a solve will see (0: not known), which bounds the
  // room its buffers take.
  void setMostMembers(int most) { most_ = most; }

  // Whether a solve may poll the interrupt key: only on the thread that
  // entered the engine.
  void setPolling(bool poll) { poll_ = poll; }

  // c members; pair u, v may carry scale * weight(u, v) either way; supply:
  // c values (positive: surplus). Both are only read, and only during the
  // call. Without `witness` the shortfall is the surplus the flow did not
  // pass, which rounding in the flow may put a little off (cheaper: no pass
  // over the flows at the end).
  void solve(int c, const PairWeights& weight, double scale,
             const double* supply, bool witness = true);

  // The same from the flow on the first c members of `kept` (within the
  // capacities), which it changes in place, keeping its net flows: a flow
  // close to passing costs a few pushes. The net flows are counted as the
  // pairs' flows change, and the shortfall from them. A shortfall of
  // `enough` or less after the direct routes stands: no maximum flow is
  // sought (nor the surplus side).
  void solveFrom(KeptFlow& kept, int c, const PairWeights& weight,
                 double scale, const double* supply, double enough = 0);

  // The largest amount by which the supply of a set of members, or its
  // opposite, exceeds the capacity of the pairs that leave the set: 0 when
  // the supplies can be passed. Computed from the flow found (the larger of
  // the surplus and the deficit it leaves unpassed), so it is never below
  // the true amount.
  double shortfall() const { return shortfall_; }

  // When the flow left a surplus: 1 for the members from which no unfilled
  // deficit can be reached through a pair with capacity to spare, the
  // surplus side of a minimum cut. All 0 otherwise.
  const std::vector<char>& surplusSide() const { return surplusSide_; }

  // With `witness`: the net flow out of each member, every pair's flow cut
  // back into its capacity (c values): the flow whose shortfall is counted.
  const std::vector<double>& netFlow() const { return passed_; }

 private:
  struct Pair {
    int u, v;
  };
  // Capacity left on u -> v. The flows are antisymmetric to the bit and the
  // capacities symmetric, so the same number is read from row v as
  // cap(v, u) + flow(v, u): every pass over the pairs goes along rows.
  double capacity(int u, int v) const { return scale_ * weight_(u, v); }
  double residual(int u, int v) const { return capacity(u, v) - F_[at(u, v)]; }
  std::size_t at(int u, int v) const {
    return static_cast<std::size_t>(u) * ld_ + static_cast<std::size_t>(v);
  }
  void push(int u, int v, double d, double left, double cap);
  void routeDirectly();
  void addFlow(int u, int v, double d, double left, double cap);
  void pushRelabel();
  void globalRelabel();
  void discharge(int u);
  // The first member from v on at label `want` (c when none).
  int nextLabelled(int v, int want) const;
  void enqueue(int u);
  double witnessShortfall(const double* supply);
  std::vector<Pair>& usedPairs();
  void clearFlows();

  int c_ = 0;
  int most_ = 0;
  bool poll_ = true;
  // With the witness, no flow is ever written beyond its pair's capacity,
  // so that the witness adds the flows up as they are.
  bool capped_ = false;
  int unreachable_ = 0;          // label of a member cut off from the deficits
  PairWeights weight_;
  double scale_ = 0;
  // c x c: flow on u -> v, = -flow on v -> u. All 0 between calls, so that
  // a call clears only the pairs it used (`used_`, as u -> v), unless a call
  // was left by an exception (`dirty_`).
  std::vector<double> flow_;
  // The flows of the solve: flow_ with rows of c, or a kept flow's, whose
  // net flows (net_) follow every change.
  double* F_ = nullptr;
  std::size_t ld_ = 0;
  double* net_ = nullptr;
  std::vector<Pair> used_;
  bool everyPair_ = false;  // too many pairs used to list: all of them count
  bool dirty_ = false;
  std::vector<double> excess_;
  std::vector<double> sinkLeft_;  // deficit still unfilled
  std::vector<double> passed_;
  std::vector<int> label_;
  std::vector<int> current_;      // next pair to look at in a discharge
  std::vector<int> labelCount_;
  std::vector<int> queue_;
  std::vector<int> order_;        // scratch of the global relabelling
  std::vector<int> unlabelled_;   // and its members not reached yet
  std::vector<char> queued_;
  std::vector<char> surplusSide_;
  std::size_t head_ = 0;
  long relabels_ = 0;
  double shortfall_ = 0;
};

}  // namespace kelto
