// The arcs of a cluster's flow network, read from the main graph's pairs and
// from the network's source and sink arcs: for the flow code only.
#pragma once

#include <cfloat>
#include <cstddef>

#include "flow/main_graph.h"
#include "flow/max_flow.h"

namespace kelto {

template <typename Visit>
void MxFlowGraph::forEachArc(int v, Visit visit) const {
  if (v == 0) {
    for (int i : sourceArcs_)
      if (!visit(Arc{i + 2, true, false, static_cast<std::size_t>(i)})) return;
    return;
  }
  if (v == 1) {
    for (int i : sinkArcs_)
      if (!visit(Arc{i + 2, true, true, static_cast<std::size_t>(i)})) return;
    return;
  }
  const int m = nnodes_ - 2;
  const int self = v - 2;
  const int u = groupIndex_[v];
  for (int j = 0; j < self; ++j) {
    const int g = groupIndex_[j + 2];
    if (!visit(Arc{j + 2, false, true, graph_.pairIndex(g, u)})) return;
  }
  for (int j = self + 1; j < m; ++j) {
    const int g = groupIndex_[j + 2];
    if (!visit(Arc{j + 2, false, false, graph_.pairIndex(u, g)})) return;
  }
  const std::size_t i = static_cast<std::size_t>(self);
  if (side_[i] > 0) visit(Arc{0, true, true, i});
  if (side_[i] < 0) visit(Arc{1, true, false, i});
}

template <typename Visit>
void MxFlowGraph::forEachPair(Visit visit) const {
  const int m = nnodes_ - 2;
  for (int i = 0; i < m; ++i) {
    const int u = groupIndex_[i + 2];
    for (int j = i + 1; j < m; ++j) visit(graph_.pairIndex(u, groupIndex_[j + 2]));
  }
}

inline double MxFlowGraph::cap(const Arc& a) const {
  if (a.terminal) return a.reversed ? 0.0 : terminalCap_[a.index];
  return graph_.capacity(a.index, a.reversed);
}

inline double MxFlowGraph::flow(const Arc& a) const {
  if (a.terminal)
    return a.reversed ? terminalReverseFlow_[a.index] : terminalFlow_[a.index];
  return graph_.flow(a.index, a.reversed);
}

// cap(a) - flow(a) but for the sign of a zero: the negated forward flow
// stands for the reverse one, as a zero residual is no residual either way.
inline double MxFlowGraph::residual(const Arc& a) const {
  if (a.terminal) return cap(a) - flow(a);
  const double f = graph_.pair(a.index).flow;
  return graph_.capacity(a.index, a.reversed) - (a.reversed ? -f : f);
}

inline void MxFlowGraph::addFlow(const Arc& a, double delta) {
  if (a.terminal) {
    double& on = a.reversed ? terminalReverseFlow_[a.index] : terminalFlow_[a.index];
    double& back = a.reversed ? terminalFlow_[a.index] : terminalReverseFlow_[a.index];
    on += delta;
    back -= delta;
    return;
  }
  const double on = graph_.flow(a.index, a.reversed) + delta;
  const double back = graph_.flow(a.index, !a.reversed) - delta;
  if (a.reversed)
    graph_.setFlows(a.index, back, on);
  else
    graph_.setFlows(a.index, on, back);
}

}  // namespace kelto
