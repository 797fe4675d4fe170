#include "flow/dense_flow.h"

#include <algorithm>
#include <cstddef>

#include "host/host.h"

namespace kelto {

namespace {

std::size_t at(int u, int v, int c) {
  return static_cast<std::size_t>(u) * static_cast<std::size_t>(c) +
         static_cast<std::size_t>(v);
}

}  // namespace

// FIFO push-relabel with the gap rule and a global relabelling (a search
// back from the deficits) at the start and after every c relabels. Members
// that can no longer reach a deficit keep their excess: the maximum flow
// value is all this needs, and those members are the surplus side of the cut.
void DenseFlow::solve(int c, const double* cap, const double* supply,
                      bool witness) {
  c_ = c;
  unreachable_ = c + 1;
  const std::size_t n = static_cast<std::size_t>(c);
  residual_.assign(cap, cap + n * n);
  excess_.assign(n, 0.0);
  sinkLeft_.assign(n, 0.0);
  for (int u = 0; u < c; ++u) {
    if (supply[u] > 0) excess_[u] = supply[u];
    if (supply[u] < 0) sinkLeft_[u] = -supply[u];
  }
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

  globalRelabel();
  surplusSide_.assign(n, 0);
  for (int u = 0; u < c; ++u) surplusSide_[u] = label_[u] >= unreachable_;

  if (!witness) {
    double left = 0;
    for (int u = 0; u < c; ++u) left += excess_[u];
    shortfall_ = left;
    return;
  }
  // The witness: an antisymmetric flow within the capacities, read back from
  // the residuals, and the supply it leaves unpassed.
  double surplus = 0, deficit = 0;
  for (int u = 0; u < c; ++u) {
    double passed = 0;
    for (int v = 0; v < c; ++v) {
      if (v == u) continue;
      const double k = cap[at(u, v, c)];
      double g = (residual_[at(v, u, c)] - residual_[at(u, v, c)]) / 2;
      g = std::min(std::max(g, -k), k);
      passed += g;
    }
    const double r = supply[u] - passed;
    if (r > 0) surplus += r;
    if (r < 0) deficit -= r;
    if (!(r == r)) surplus = r;
  }
  shortfall_ = surplus != surplus ? surplus : std::max(surplus, deficit);
}

// Labels = the number of pairs with capacity to spare on the shortest way to
// an unfilled deficit (1 for a member with a deficit of its own).
void DenseFlow::globalRelabel() {
  const int c = c_;
  std::fill(label_.begin(), label_.end(), unreachable_);
  std::fill(labelCount_.begin(), labelCount_.end(), 0);
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(c));
  for (int u = 0; u < c; ++u)
    if (sinkLeft_[u] > 0) {
      label_[u] = 1;
      order.push_back(u);
    }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int v = order[i];
    for (int u = 0; u < c; ++u)
      if (label_[u] == unreachable_ && residual_[at(u, v, c)] > 0) {
        label_[u] = label_[v] + 1;
        order.push_back(u);
      }
    pollInterrupt();
  }
  for (int u = 0; u < c; ++u) {
    ++labelCount_[static_cast<std::size_t>(label_[u])];
    current_[u] = 0;
  }
}

void DenseFlow::enqueue(int u) {
  if (!queued_[u] && excess_[u] > 0 && label_[u] < unreachable_) {
    queued_[u] = 1;
    queue_.push_back(u);
  }
}

void DenseFlow::discharge(int u) {
  const int c = c_;
  double* row = &residual_[at(u, 0, c)];
  while (excess_[u] > 0 && label_[u] < unreachable_) {
    if (label_[u] == 1 && sinkLeft_[u] > 0) {
      const double d = std::min(excess_[u], sinkLeft_[u]);
      sinkLeft_[u] -= d;
      excess_[u] -= d;
      if (excess_[u] <= 0) break;
    }
    const int want = label_[u] - 1;
    int v = current_[u];
    for (; v < c && excess_[u] > 0; ++v) {
      if (row[v] > 0 && label_[v] == want) {
        const double d = std::min(excess_[u], row[v]);
        row[v] -= d;
        residual_[at(v, u, c)] += d;
        excess_[u] -= d;
        excess_[v] += d;
        enqueue(v);
        if (excess_[u] <= 0) break;
      }
    }
    current_[u] = v;
    if (excess_[u] <= 0) break;
    // Relabel: one more than the lowest neighbour with capacity to spare.
    const int old = label_[u];
    int lowest = unreachable_;
    if (sinkLeft_[u] > 0) lowest = 1;
    for (int w = 0; w < c; ++w)
      if (row[w] > 0 && label_[w] + 1 < lowest) lowest = label_[w] + 1;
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
