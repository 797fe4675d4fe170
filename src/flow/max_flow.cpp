#include <algorithm>
#include <cstddef>

#include "flow/main_graph.h"
#include "flow/max_flow.h"

namespace kelto {

MxFlowGraph::MxFlowGraph(const std::vector<int>& members)
    : nnodes_(static_cast<int>(members.size()) + 2),
      adjacency_(static_cast<std::size_t>(nnodes_)),
      excess_(static_cast<std::size_t>(nnodes_), 0.0),
      distance_(static_cast<std::size_t>(nnodes_), 0),
      labelCount_(2 * static_cast<std::size_t>(nnodes_) + 1, 0),
      active_(static_cast<std::size_t>(nnodes_), 0),
      groupIndex_(static_cast<std::size_t>(nnodes_), -1) {
  for (std::size_t k = 0; k < members.size(); ++k) groupIndex_[k + 2] = members[k];
}

// Out of line so that the owned Edges are destroyed where Edge is complete.
MxFlowGraph::~MxFlowGraph() = default;

int MxFlowGraph::localIndex(int group) const {
  auto first = groupIndex_.begin() + 2;
  auto it = std::lower_bound(first, groupIndex_.end(), group);
  if (it == groupIndex_.end() || *it != group) return -1;
  return static_cast<int>(it - groupIndex_.begin());
}

void MxFlowGraph::addMxFlowEdge(int from, int to, Edge* edge, Edge* reverse) {
  adjacency_[from].push_back(MaxFlowEdge{from, to, edge, reverse});
}

void MxFlowGraph::addSourceSink(int a, int b, double capacity) {
  ownedEdges_.reserve(ownedEdges_.size() + 2);
  ownedEdges_.push_back(std::make_unique<Edge>());
  Edge* e = ownedEdges_.back().get();
  ownedEdges_.push_back(std::make_unique<Edge>());
  Edge* r = ownedEdges_.back().get();
  e->cap = capacity;
  r->cap = 0;
  addMxFlowEdge(a, b, e, r);
  addMxFlowEdge(b, a, r, e);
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

  for (MaxFlowEdge& a : adjacency_[s]) {
    excess_[s] += a.edge->cap;
    Push(a);
  }
  while (!queue_.empty()) {
    const int v = queue_.front();
    queue_.pop_front();
    active_[v] = 0;
    Discharge(v);
  }
}

void MxFlowGraph::Push(MaxFlowEdge& a) {
  if (distance_[a.from] <= distance_[a.to]) return;
  const double delta = std::min(a.edge->cap - a.edge->flow, excess_[a.from]);
  if (delta == 0) return;
  a.edge->flow += delta;
  a.reverse->flow -= delta;
  excess_[a.to] += delta;
  excess_[a.from] -= delta;
  Enqueue(a.to);
}

void MxFlowGraph::Enqueue(int v) {
  if (!active_[v] && excess_[v] > 0) {
    active_[v] = 1;
    queue_.push_back(v);
  }
}

void MxFlowGraph::Discharge(int v) {
  std::vector<MaxFlowEdge>& arcs = adjacency_[v];
  for (std::size_t i = 0; excess_[v] > 0 && i < arcs.size(); ++i) Push(arcs[i]);
  if (excess_[v] > 0) {
    if (labelCount_[distance_[v]] == 1)
      Gap(distance_[v]);
    else
      Relabel(v);
  }
}

void MxFlowGraph::Relabel(int v) {
  labelCount_[distance_[v]] -= 1;
  distance_[v] = 2 * nnodes_;
  for (const MaxFlowEdge& a : adjacency_[v])
    if (a.edge->cap - a.edge->flow > 0)
      distance_[v] = std::min(distance_[v], distance_[a.to] + 1);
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
