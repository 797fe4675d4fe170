// The checks that follow a cluster's tensions as lambda grows: whether the
// cluster can stay whole, until which level, and the two sides of its cut.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <deque>

#include "flow/main_graph.h"
#include "flow/max_flow.h"

namespace kelto {

namespace {

bool isMember(int node) { return node >= 2; }

}  // namespace

double Dif(double a, double b) {
  const double m = std::max(std::fabs(a), std::fabs(b));
  if (m == 0) return 0;
  return std::fabs(a - b) / m;
}

double MxFlowGraph::mxFlowNew(double x) {
  updateTension(x);
  setFlowTo0();
  setMaxCapacity();
  RunMaxFlow(0, 1);
  if (checkMax(0)) return kNeverSplits;
  setFlowTo0();
  setCapacity();
  RunMaxFlow(0, 1);
  if (checkMax(0)) return validUntil();
  return kSplitsNow;
}

double MxFlowGraph::mxFlowUpdate(double x) {
  const bool sameLevel = x == lambda;
  updateTension(x);
  const bool capacityChanged = updateCapacity();
  setFlowTo0();
  RunMaxFlow(0, 1);
  if (!checkMax(0)) return kSplitsNow;
  const double next = validUntil();
  if (sameLevel && !capacityChanged && !clampedTension_ && next == x)
    return kStalled;
  return next;
}

void MxFlowGraph::updateTension(double x) {
  ready();
  for (int i = 2; i < nnodes_; ++i)
    for (MaxFlowEdge& a : adjacency_[i]) {
      if (!isMember(a.to)) continue;
      Edge& e = *a.edge;
      const double t = e.tension + (x - e.lambda) * e.flow;
      e.tension = t;
      e.lambda = x;
    }
  lambda = x;
}

void MxFlowGraph::setFlowTo0() {
  ready();
  for (auto& arcs : adjacency_)
    for (MaxFlowEdge& a : arcs) a.edge->flow = 0;
}

void MxFlowGraph::setMaxCapacity() {
  ready();
  for (int i = 2; i < nnodes_; ++i)
    for (MaxFlowEdge& a : adjacency_[i])
      if (isMember(a.to)) a.edge->cap = a.edge->weight;
}

void MxFlowGraph::setCapacity() {
  ready();
  for (int i = 2; i < nnodes_; ++i)
    for (MaxFlowEdge& a : adjacency_[i]) {
      if (!isMember(a.to)) continue;
      Edge& e = *a.edge;
      if (epsilon < Dif(e.tension, e.lambda * e.weight))
        e.cap = DBL_MAX;
      else
        e.cap = e.weight;
    }
}

bool MxFlowGraph::updateCapacity() {
  ready();
  bool changed = false;
  for (int i = 2; i < nnodes_; ++i)
    for (MaxFlowEdge& a : adjacency_[i]) {
      if (!isMember(a.to)) continue;
      Edge& e = *a.edge;
      const double bound = e.lambda * e.weight - epsilon;
      if (e.cap < DBL_MAX) {
        if (e.tension < bound) {
          e.cap = DBL_MAX;
          changed = true;
        }
      } else if (e.weight < DBL_MAX && e.tension >= bound) {
        e.cap = e.weight;
        changed = true;
      }
    }
  return changed;
}

bool MxFlowGraph::checkMax(int i) const {
  ready();
  for (const MaxFlowEdge& a : adjacency_[i])
    if (!(a.edge->flow >= a.edge->cap - epsilon)) return false;
  return true;
}

double MxFlowGraph::validUntil() {
  ready();
  clampedTension_ = false;
  double r = DBL_MAX;
  for (int i = 2; i < nnodes_; ++i)
    for (MaxFlowEdge& a : adjacency_[i]) {
      if (!isMember(a.to)) continue;
      Edge& e = *a.edge;
      if (!(e.flow > epsilon + e.weight)) continue;
      const double d = (e.weight * e.lambda - e.tension) / (e.flow - e.weight);
      if (d < 0) {
        // Already past its bound: put it back on the bound.
        e.tension = e.lambda * e.weight;
        a.reverse->tension = -(e.lambda * e.weight);
        clampedTension_ = true;
      } else {
        r = std::min(r, e.lambda + d);
      }
    }
  if (r == DBL_MAX) return kNeverSplits;
  return r;
}

std::vector<int> MxFlowGraph::dfs(int start, bool forward) const {
  ready();
  const int N = nnodes_;
  std::vector<int> label(static_cast<std::size_t>(N), N);
  label[start] = 0;
  std::deque<int> pending{start};
  while (!pending.empty()) {
    const int v = pending.front();
    pending.pop_front();
    for (const MaxFlowEdge& a : adjacency_[v]) {
      const Edge& e = forward ? *a.edge : *a.reverse;
      if (e.flow < e.cap - epsilon && label[v] + 1 < label[a.to]) {
        label[a.to] = label[v] + 1;
        pending.push_back(a.to);
      }
    }
  }
  return label;
}

std::pair<std::vector<int>, std::vector<int>> MxFlowGraph::GetSets(
    int start) const {
  const std::vector<int> label = dfs(start, true);
  std::pair<std::vector<int>, std::vector<int>> sets;
  for (int k = 2; k < nnodes_; ++k) {
    if (label[k] < nnodes_)
      sets.first.push_back(groupIndex_[k]);
    else
      sets.second.push_back(groupIndex_[k]);
  }
  return sets;
}

}  // namespace kelto
