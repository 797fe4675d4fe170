#include "flow/dense_flow.h"

#include <algorithm>
#include <cstddef>

#include "host/host.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelto {

double unpassed(const double* supply, const double* net, int c) {
  double surplus = 0, deficit = 0;
  for (int u = 0; u < c; ++u) {
    const double r = supply[u] - net[u];
    if (r > 0) surplus += r;
    if (r < 0) deficit -= r;
    if (!(r == r)) surplus = r;
  }
  return surplus != surplus ? surplus : std::max(surplus, deficit);
}

// Room for c x c flows, at least doubling (up to most x most) when it has
// to grow: a cluster that grows by one member at a time does not take, and
// fault in, new memory at every check.
void DenseFlow::solve(int c, const PairWeights& weight, double scale,
                      const double* supply, bool witness) {
  c_ = c;
  unreachable_ = c + 1;
  weight_ = weight;
  scale_ = scale;
  capped_ = witness;
  const std::size_t n = static_cast<std::size_t>(c);
  if (flow_.size() < n * n) {
    std::size_t room = std::max(n * n, 2 * flow_.size());
    const std::size_t most = static_cast<std::size_t>(most_);
    if (most > 0) room = std::min(room, std::max(n * n, most * most));
    // The flows are all 0 between solves: free the old room before taking
    // the new, rather than copy zeros while both are held.
    std::vector<double>().swap(flow_);
    flow_.assign(room, 0.0);
    dirty_ = false;
  }
  if (dirty_) {
    std::fill(flow_.begin(), flow_.end(), 0.0);
    dirty_ = false;
  }
  F_ = flow_.data();
  ld_ = n;
  net_ = nullptr;
  used_.clear();
  everyPair_ = false;
  dirty_ = true;
  excess_.assign(n, 0.0);
  sinkLeft_.assign(n, 0.0);
  for (int u = 0; u < c; ++u) {
    if (supply[u] > 0) excess_[u] = supply[u];
    if (supply[u] < 0) sinkLeft_[u] = -supply[u];
  }
  surplusSide_.assign(n, 0);

  routeDirectly();
  double left = 0;
  for (int u = 0; u < c; ++u) left += excess_[u];
  if (left > 0) {
    pushRelabel();
    left = 0;
    for (int u = 0; u < c; ++u) left += excess_[u];
    if (left > 0) {
      globalRelabel();
      for (int u = 0; u < c; ++u) surplusSide_[u] = label_[u] >= unreachable_;
    }
  }
  if (witness) {
    shortfall_ = witnessShortfall(supply);
  } else {
    shortfall_ = left;
    clearFlows();
  }
}

void DenseFlow::solveFrom(KeptFlow& kept, int c, const PairWeights& weight,
                          double scale, const double* supply, double enough) {
  c_ = c;
  unreachable_ = c + 1;
  weight_ = weight;
  scale_ = scale;
  capped_ = true;
  F_ = kept.flow.data();
  ld_ = kept.ld;
  net_ = kept.net.data();
  const std::size_t n = static_cast<std::size_t>(c);
  excess_.assign(n, 0.0);
  sinkLeft_.assign(n, 0.0);
  for (int u = 0; u < c; ++u) {
    const double r = supply[u] - net_[u];
    if (r > 0) excess_[u] = r;
    if (r < 0) sinkLeft_[u] = -r;
  }
  surplusSide_.assign(n, 0);
  routeDirectly();
  shortfall_ = unpassed(supply, net_, c);
  if (shortfall_ > enough) {
    pushRelabel();
    shortfall_ = unpassed(supply, net_, c);
  }
  passed_.assign(net_, net_ + c);
  net_ = nullptr;
}

// Most supplies pass along the pairs that join a surplus to a deficit
// directly: one pass over those pairs, before any labels.
void DenseFlow::routeDirectly() {
  const int c = c_;
  order_.clear();
  for (int v = 0; v < c; ++v)
    if (sinkLeft_[v] > 0) order_.push_back(v);
  for (int u = 0; u < c; ++u) {
    if (!(excess_[u] > 0)) continue;
    for (int v : order_) {
      if (!(sinkLeft_[v] > 0)) continue;
      const double cap = capacity(u, v);
      const double room = cap - F_[at(u, v)];
      if (!(room > 0)) continue;
      const double d = std::min(std::min(excess_[u], sinkLeft_[v]), room);
      push(u, v, d, room, cap);
      excess_[v] -= d;
      sinkLeft_[v] -= d;
      if (!(excess_[u] > 0)) break;
    }
  }
}

// FIFO push-relabel with the gap rule and a global relabelling (a search
// back from the deficits) at the start and after every c relabels. Members
// that can no longer reach a deficit keep their excess: the maximum flow
// value is all this needs, and those members are the surplus side of the cut.
void DenseFlow::pushRelabel() {
  const int c = c_;
  const std::size_t n = static_cast<std::size_t>(c);
  label_.assign(n, unreachable_);
  current_.assign(n, 0);
  labelCount_.assign(n + 2, 0);
  queued_.assign(n, 0);
  queue_.clear();
  head_ = 0;
  relabels_ = 0;

  globalRelabel();
  for (int u = 0; u < c; ++u) enqueue(u);
  while (head_ < queue_.size()) {
    const int u = queue_[head_++];
    queued_[u] = 0;
    discharge(u);
    if (relabels_ >= c) {
      relabels_ = 0;
      globalRelabel();
      // Members a relabelling lowered may have become able to push.
      for (int v = 0; v < c; ++v) enqueue(v);
    }
    if (head_ > 4096 && head_ * 2 > queue_.size()) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(head_));
      head_ = 0;
    }
  }
}

// The witness: the flows, antisymmetric and each within its pair's
// capacity, and the supply they leave unpassed. The flows are cleared on the
// way.
double DenseFlow::witnessShortfall(const double* supply) {
  const int c = c_;
  passed_.assign(static_cast<std::size_t>(c), 0.0);
  for (const Pair& p : usedPairs()) {
    double& f = F_[at(p.u, p.v)];
    passed_[static_cast<std::size_t>(p.u)] += f;
    passed_[static_cast<std::size_t>(p.v)] -= f;
    // A pair used twice counts once.
    f = 0;
    F_[at(p.v, p.u)] = 0;
  }
  used_.clear();
  dirty_ = false;
  return unpassed(supply, passed_.data(), c);
}

// The pairs u -> v that may carry flow: those pushed on, or every pair u < v.
std::vector<DenseFlow::Pair>& DenseFlow::usedPairs() {
  if (everyPair_) {
    used_.clear();
    for (int u = 0; u < c_; ++u)
      for (int v = u + 1; v < c_; ++v) used_.push_back(Pair{u, v});
    everyPair_ = false;
  }
  return used_;
}

void DenseFlow::clearFlows() {
  if (everyPair_) {
    std::fill(flow_.begin(), flow_.begin() + static_cast<long>(at(c_, 0)), 0.0);
  } else {
    for (const Pair& p : used_) {
      F_[at(p.u, p.v)] = 0;
      F_[at(p.v, p.u)] = 0;
    }
  }
  used_.clear();
  everyPair_ = false;
  dirty_ = false;
}

// A push of d of the `left` still free on u -> v. A push of all of it fills the pair
// to its capacity exactly, so that nothing is left on it however the flows
// added up.
void DenseFlow::push(int u, int v, double d, double left, double cap) {
  addFlow(u, v, d, left, cap);
  excess_[u] -= d;
  excess_[v] += d;
}

void DenseFlow::addFlow(int u, int v, double d, double left, double cap) {
  double& f = F_[at(u, v)];
  if (net_) {
    const double old = f;
    f = d == left ? cap : std::min(f + d, cap);
    F_[at(v, u)] = -f;
    net_[u] += f - old;
    net_[v] -= f - old;
    return;
  }
  if (f == 0 && !everyPair_) {
    if (used_.size() < at(c_, 0) / 2)
      used_.push_back(Pair{u, v});
    else
      everyPair_ = true;
  }
  f = d == left ? cap : f + d;
  if (capped_ && f > cap) f = cap;
  F_[at(v, u)] = -f;
}

// Labels = the number of pairs with capacity to spare on the shortest way to
// an unfilled deficit (1 for a member with a deficit of its own).
void DenseFlow::globalRelabel() {
  const int c = c_;
  label_.assign(static_cast<std::size_t>(c), unreachable_);
  labelCount_.assign(static_cast<std::size_t>(c) + 2, 0);
  current_.assign(static_cast<std::size_t>(c), 0);
  order_.clear();
  unlabelled_.clear();
  for (int u = 0; u < c; ++u) {
    if (sinkLeft_[u] > 0) {
      label_[u] = 1;
      order_.push_back(u);
    } else {
      unlabelled_.push_back(u);
    }
  }
  const int* index = weight_.index;
  // The members not reached yet, in increasing order: each row is read only
  // at them, which in a dense graph are soon few.
  for (std::size_t i = 0; i < order_.size() && !unlabelled_.empty(); ++i) {
    const int v = order_[i];
    // Capacity left on u -> v, read along row v.
    const double* f = &F_[at(v, 0)];
    const double* w = weight_.row(v);
    std::size_t kept = 0;
    for (const int u : unlabelled_) {
      if (scale_ * w[index[u]] + f[u] > 0) {
        label_[u] = label_[v] + 1;
        order_.push_back(u);
      } else {
        unlabelled_[kept++] = u;
      }
    }
    unlabelled_.resize(kept);
    if (poll_) pollInterrupt();
  }
  for (int u = 0; u < c; ++u) ++labelCount_[static_cast<std::size_t>(label_[u])];
}

void DenseFlow::enqueue(int u) {
  if (!queued_[u] && excess_[u] > 0 && label_[u] < unreachable_) {
    queued_[u] = 1;
    queue_.push_back(u);
  }
}

// The scans for admissible pairs skip sixteen labels at a time where none
// is `want`: most members lie at other labels. (The compilers' own vector
// code does not take a loop that may end early.)
int DenseFlow::nextLabelled(int v, int want) const {
  const int* label = label_.data();
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi32(want);
  for (; v + 16 <= c_; v += 16) {
    const __m128i* l = reinterpret_cast<const __m128i*>(label + v);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(l), w),
                                  _mm_cmpeq_epi32(_mm_loadu_si128(l + 1), w)),
                     _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(l + 2), w),
                                  _mm_cmpeq_epi32(_mm_loadu_si128(l + 3), w)));
    if (_mm_movemask_epi8(hit) != 0) break;
  }
#endif
  while (v < c_ && label[v] != want) ++v;
  return v;
}

void DenseFlow::discharge(int u) {
  const int c = c_;
  while (excess_[u] > 0 && label_[u] < unreachable_) {
    if (label_[u] == 1 && sinkLeft_[u] > 0) {
      const double d = std::min(excess_[u], sinkLeft_[u]);
      sinkLeft_[u] -= d;
      excess_[u] -= d;
      if (excess_[u] <= 0) break;
    }
    const int want = label_[u] - 1;
    int v = nextLabelled(current_[u], want);
    for (; v < c && excess_[u] > 0; v = nextLabelled(v + 1, want)) {
      const double cap = capacity(u, v);
      const double left = cap - F_[at(u, v)];
      if (left > 0) {
        push(u, v, std::min(excess_[u], left), left, cap);
        enqueue(v);
        if (excess_[u] <= 0) break;
      }
    }
    current_[u] = v;
    if (excess_[u] <= 0) break;
    // Relabel: one more than the lowest neighbour with capacity to spare.
    // The labels are valid (no pair with capacity to spare falls by more
    // than one label) and u has no admissible pair left, so no such
    // neighbour lies below u: one at u's own label is the lowest.
    const int old = label_[u];
    int lowest = unreachable_;
    if (sinkLeft_[u] > 0) lowest = 1;
    for (int w = 0; w < c && lowest > old + 1; ++w)
      if (label_[w] + 1 < lowest && residual(u, w) > 0) lowest = label_[w] + 1;
    ++relabels_;
    --labelCount_[static_cast<std::size_t>(old)];
    label_[u] = lowest;
    ++labelCount_[static_cast<std::size_t>(lowest)];
    current_[u] = 0;
    if (labelCount_[static_cast<std::size_t>(old)] == 0) {
      // Gap: nothing above `old` reaches a deficit any more.
      for (int w = 0; w < c; ++w)
        if (label_[w] > old && label_[w] < unreachable_) {
          --labelCount_[static_cast<std::size_t>(label_[w])];
          label_[w] = unreachable_;
          ++labelCount_[static_cast<std::size_t>(unreachable_)];
        }
    }
  }
}

}  // namespace kelto
