#include <algorithm>
#include <cstddef>

#include "flow/max_flow.h"
#include "flow/network_arcs.h"
#include "host/host.h"

namespace kelto {

MxFlowGraph::MxFlowGraph(MainGraph& graph, const std::vector<int>& members,
                         const std::vector<double>& supply)
    : graph_(graph),
      nnodes_(static_cast<int>(members.size()) + 2),
      excess_(static_cast<std::size_t>(nnodes_), 0.0),
      distance_(static_cast<std::size_t>(nnodes_), 0),
      labelCount_(2 * static_cast<std::size_t>(nnodes_) + 1, 0),
      active_(static_cast<std::size_t>(nnodes_), 0),
      groupIndex_(static_cast<std::size_t>(nnodes_), -1),
      side_(members.size(), 0),
      terminalCap_(members.size(), 0.0),
      terminalFlow_(members.size(), 0.0),
      terminalReverseFlow_(members.size(), 0.0) {
  for (std::size_t k = 0; k < members.size(); ++k) groupIndex_[k + 2] = members[k];
  for (std::size_t k = members.size(); k-- > 0;) {
    const double b = supply[k];
    if (b > 0) {
      side_[k] = 1;
      terminalCap_[k] = b;
      sourceArcs_.push_back(static_cast<int>(k));
    } else if (b < 0) {
      side_[k] = -1;
      terminalCap_[k] = -b;
      sinkArcs_.push_back(static_cast<int>(k));
    }
  }
}

int MxFlowGraph::localIndex(int group) const {
  auto first = groupIndex_.begin() + 2;
  auto it = std::lower_bound(first, groupIndex_.end(), group);
  if (it == groupIndex_.end() || *it != group) return -1;
  return static_cast<int>(it - groupIndex_.begin());
}

std::vector<MxFlowGraph::ArcState> MxFlowGraph::arcs(int v) const {
  std::vector<ArcState> out;
  forEachArc(v, [&](const Arc& a) {
    Arc back = a;
    back.reversed = !a.reversed;
    out.push_back(ArcState{v, a.to, cap(a), flow(a), cap(back), flow(back)});
    return true;
  });
  return out;
}

void MxFlowGraph::RunMaxFlow(int s, int t) {
  const int N = nnodes_;
  std::fill(labelCount_.begin(), labelCount_.end(), 0);
  labelCount_[0] = N - 1;
  labelCount_[N] = 1;
  std::fill(distance_.begin(), distance_.end(), 0);
  distance_[s] = N;
  std::fill(excess_.begin(), excess_.end(), 0.0);
  std::fill(active_.begin(), active_.end(), 0);
  active_[t] = 1;
  active_[s] = 1;
  queue_.clear();

  forEachArc(s, [&](const Arc& a) {
    excess_[s] += cap(a);
    Push(s, a);
    return true;
  });
  while (!queue_.empty()) {
    const int v = queue_.front();
    queue_.pop_front();
    active_[v] = 0;
    Discharge(v);
    pollInterrupt();  // a cluster of thousands of groups takes a while
  }
}

void MxFlowGraph::Push(int v, const Arc& a) {
  if (distance_[v] <= distance_[a.to]) return;
  const double delta = std::min(residual(a), excess_[v]);
  if (delta == 0) return;
  addFlow(a, delta);
  excess_[a.to] += delta;
  excess_[v] -= delta;
  Enqueue(a.to);
}

void MxFlowGraph::Enqueue(int v) {
  if (!active_[v] && excess_[v] > 0) {
    active_[v] = 1;
    queue_.push_back(v);
  }
}

// In exact arithmetic a node with excess always has a residual path back to
// the source, so its label stays below 2N, and a node alone at its label is
// never above the source's. Rounding can break the conservation of flow when
// the capacities span many orders of magnitude (pushes far below the source
// arcs' last bit), stranding excess on a node with no way back; the standard
// steps would then loop for ever, re-gapping a node that no gap moves. So a
// node whose gap would move nothing is relabelled instead (its label rises),
// and a node with no residual arc left (label 2N) is dropped with its
// stranded excess. Neither rule changes a run in which flow is conserved.
void MxFlowGraph::Discharge(int v) {
  const int d = distance_[v];
  forEachArc(v, [&](const Arc& a) {
    if (!(excess_[v] > 0)) return false;
    if (d > distance_[a.to]) Push(v, a);
    return true;
  });
  if (excess_[v] > 0) {
    if (d >= 2 * nnodes_) return;
    if (labelCount_[d] == 1 && d <= nnodes_)
      Gap(d);
    else
      Relabel(v);
  }
}

void MxFlowGraph::Relabel(int v) {
  labelCount_[distance_[v]] -= 1;
  distance_[v] = 2 * nnodes_;
  // An arc that could not lower the label is not read.
  forEachArc(v, [&](const Arc& a) {
    if (distance_[a.to] + 1 < distance_[v] && residual(a) > 0)
      distance_[v] = distance_[a.to] + 1;
    return true;
  });
  labelCount_[distance_[v]] += 1;
  Enqueue(v);
}

void MxFlowGraph::Gap(int k) {
  for (int v = 0; v < nnodes_; ++v) {
    if (distance_[v] < k) continue;
    labelCount_[distance_[v]] -= 1;
    distance_[v] = std::max(distance_[v], nnodes_ + 1);
    labelCount_[distance_[v]] += 1;
    Enqueue(v);
  }
}

}  // namespace kelto
