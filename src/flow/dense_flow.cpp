#include "flow/dense_flow.h"

#include <algorithm>
#include <cstddef>

#include "host/host.h"

namespace kelto {

void reserveMatrix(std::vector<double>& buffer, std::size_t n, std::size_t most) {
  if (buffer.capacity() >= n) return;
  std::size_t room = 2 * buffer.capacity();
  if (most > 0 && room > most) room = most;
  buffer.reserve(std::max(n, room));
}

// FIFO push-relabel with the gap rule and a global relabelling (a search
// back from the deficits) at the start and after every c relabels. Members
// that can no longer reach a deficit keep their excess: the maximum flow
// value is all this needs, and those members are the surplus side of the cut.
void DenseFlow::solve(int c, const double* weight, double scale,
                      const double* supply, bool witness) {
  c_ = c;
  unreachable_ = c + 1;
  weight_ = weight;
  scale_ = scale;
  const std::size_t n = static_cast<std::size_t>(c);
  const std::size_t most = static_cast<std::size_t>(most_);
  reserveMatrix(flow_, n * n, most * most);
  flow_.assign(n * n, 0.0);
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
  // The witness: the flows, antisymmetric, each cut back into its pair's
  // capacity, and the supply they leave unpassed.
  double surplus = 0, deficit = 0;
  for (int u = 0; u < c; ++u) {
    const double* f = &flow_[at(u, 0)];
    const double* w = &weight_[at(u, 0)];
    double passed = 0;
    for (int v = 0; v < c; ++v) {
      if (v == u) continue;
      const double k = scale_ * w[v];
      passed += std::min(std::max(f[v], -k), k);
    }
    const double r = supply[u] - passed;
    if (r > 0) surplus += r;
    if (r < 0) deficit -= r;
    if (!(r == r)) surplus = r;
  }
  shortfall_ = surplus != surplus ? surplus : std::max(surplus, deficit);
}

// d of the `left` still free on u -> v. A push of all of it fills the pair
// to its capacity exactly, so that nothing is left on it however the flows
// added up.
void DenseFlow::push(int u, int v, double d, double left) {
  double& f = flow_[at(u, v)];
  f = d == left ? scale_ * weight_[at(u, v)] : f + d;
  flow_[at(v, u)] = -f;
  excess_[u] -= d;
  excess_[v] += d;
}

// Labels = the number of pairs with capacity to spare on the shortest way to
// an unfilled deficit (1 for a member with a deficit of its own).
void DenseFlow::globalRelabel() {
  const int c = c_;
  std::fill(label_.begin(), label_.end(), unreachable_);
  std::fill(labelCount_.begin(), labelCount_.end(), 0);
  order_.clear();
  for (int u = 0; u < c; ++u)
    if (sinkLeft_[u] > 0) {
      label_[u] = 1;
      order_.push_back(u);
    }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const int v = order_[i];
    // Capacity left on u -> v, read along row v.
    const double* f = &flow_[at(v, 0)];
    const double* w = &weight_[at(v, 0)];
    for (int u = 0; u < c; ++u)
      if (label_[u] == unreachable_ && scale_ * w[u] + f[u] > 0) {
        label_[u] = label_[v] + 1;
        order_.push_back(u);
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
      if (label_[v] != want) continue;
      const double left = residual(u, v);
      if (left > 0) {
        push(u, v, std::min(excess_[u], left), left);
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
