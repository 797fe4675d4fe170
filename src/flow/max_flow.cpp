#include <algorithm>
#include <cstddef>

#include "flow/main_graph.h"
#include "flow/max_flow.h"
#include "host/host.h"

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

namespace {

using ArcLists = std::vector<std::vector<MaxFlowEdge>>;
using OwnedEdges = std::vector<std::unique_ptr<Edge>>;

void appendSourceSink(ArcLists& adjacency, OwnedEdges& owned, int a, int b,
                      double capacity) {
  owned.reserve(owned.size() + 2);
  owned.push_back(std::make_unique<Edge>());
  Edge* e = owned.back().get();
  owned.push_back(std::make_unique<Edge>());
  Edge* r = owned.back().get();
  e->cap = capacity;
  r->cap = 0;
  adjacency[a].push_back(MaxFlowEdge{a, b, e, r});
  adjacency[b].push_back(MaxFlowEdge{b, a, r, e});
}

}  // namespace

void MxFlowGraph::addMxFlowEdge(int from, int to, Edge* edge, Edge* reverse) {
  ready();
  adjacency_[from].push_back(MaxFlowEdge{from, to, edge, reverse});
}

void MxFlowGraph::addSourceSink(int a, int b, double capacity) {
  ready();
  appendSourceSink(adjacency_, ownedEdges_, a, b, capacity);
}

// Member arcs pair by pair in increasing order (so each member lists its arcs
// to the other members in increasing order of the other's index), then the
// source and sink arcs from the highest member down.
void MxFlowGraph::buildArcs() const {
  pending_ = false;
  const int m = nnodes_ - 2;
  int sources = 0;
  for (int i = 0; i < m; ++i) {
    adjacency_[i + 2].reserve(static_cast<std::size_t>(m - 1) +
                              (supply_[i] != 0 ? 1 : 0));
    if (supply_[i] > 0) ++sources;
  }
  adjacency_[0].reserve(static_cast<std::size_t>(sources));
  adjacency_[1].reserve(static_cast<std::size_t>(m - sources));
  for (int i = 0; i < m; ++i) {
    const int u = groupIndex_[i + 2];
    for (int j = i + 1; j < m; ++j) {
      const int v = groupIndex_[j + 2];
      Edge* uv = graph_->edge(u, v);
      Edge* vu = graph_->edge(v, u);
      adjacency_[i + 2].push_back(MaxFlowEdge{i + 2, j + 2, uv, vu});
      adjacency_[j + 2].push_back(MaxFlowEdge{j + 2, i + 2, vu, uv});
    }
  }
  for (int i = m; i-- > 0;) {
    const double b = supply_[i];
    if (b > 0)
      appendSourceSink(adjacency_, ownedEdges_, 0, i + 2, b);
    else if (b < 0)
      appendSourceSink(adjacency_, ownedEdges_, i + 2, 1, -b);
  }
  supply_.clear();
  supply_.shrink_to_fit();
}

void MxFlowGraph::RunMaxFlow(int s, int t) {
  ready();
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
    pollInterrupt();  // a cluster of thousands of groups takes a while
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
  std::vector<MaxFlowEdge>& arcs = adjacency_[v];
  for (std::size_t i = 0; excess_[v] > 0 && i < arcs.size(); ++i) Push(arcs[i]);
  if (excess_[v] > 0) {
    const int d = distance_[v];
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
