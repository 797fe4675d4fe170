// The checks that follow a cluster's tensions as lambda grows: whether the
// cluster can stay whole, until which level, and the two sides of its cut.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <deque>

#include "flow/max_flow.h"
#include "flow/network_arcs.h"

namespace kelto {

// Scaling by the larger magnitude makes 2 against 1.5 give 0.25 and two opposite values give 2.
// The early return keeps two zeros from dividing 0 by 0.
double Dif(double a, double b) {
  const double m = std::max(std::fabs(a), std::fabs(b));
  if (m == 0) return 0;
  return std::fabs(a - b) / m;
}

// Tensions must move first, because they advance by the flows that setFlowTo0 then erases. The
// first run limits every pair to its weight: if the source arcs still fill, no tension can outgrow
// its bound. The second run frees the pairs that are off their bound, and its flows stay in the
// graph for validUntil or GetSets.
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
  // Read before updateTension, which overwrites lambda with x.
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

// Each pair advances from its own stored level: tension 1 with flow 0.5 moves from level 2 to 3 as
// 1 + 1 * 0.5 = 1.5.
void MxFlowGraph::updateTension(double x) {
  forEachPair([&](std::size_t p) {
    const double l = graph_.lambda(p);
    const double forward = graph_.tension(p, false) + (x - l) * graph_.flow(p, false);
    const double reverse = graph_.tension(p, true) + (x - l) * graph_.flow(p, true);
    graph_.setTensions(p, forward, reverse);
    graph_.setLambda(p, x);
  });
  lambda = x;
}

// RunMaxFlow resets labels and excess but not flows, so each run needs this first.
void MxFlowGraph::setFlowTo0() {
  forEachPair([&](std::size_t p) { graph_.setFlows(p, 0.0, 0.0); });
  std::fill(terminalFlow_.begin(), terminalFlow_.end(), 0.0);
  std::fill(terminalReverseFlow_.begin(), terminalReverseFlow_.end(), 0.0);
}

void MxFlowGraph::setMaxCapacity() {
  forEachPair([&](std::size_t p) {
    graph_.setUnlimited(p, false, false);
    graph_.setUnlimited(p, true, false);
  });
}

void MxFlowGraph::setCapacity() {
  forEachPair([&](std::size_t p) {
    const double l = graph_.lambda(p);
    const double w = graph_.pair(p).weight;
    // With l * w = 2, a tension of 2 keeps the weight as capacity, while 1.5 or the reverse's -2
    // becomes unlimited.
    for (bool reversed : {false, true})
      graph_.setUnlimited(p, reversed, epsilon < Dif(graph_.tension(p, reversed), l * w));
  });
}

// Starts from the flags of the previous check and flips only those whose tension crossed the
// bound, here with epsilon as an absolute margin.
bool MxFlowGraph::updateCapacity() {
  bool changed = false;
  forEachPair([&](std::size_t p) {
    const double w = graph_.pair(p).weight;
    const double bound = graph_.lambda(p) * w - epsilon;
    for (bool reversed : {false, true}) {
      const double t = graph_.tension(p, reversed);
      // A pair of weight DBL_MAX reads as unlimited whatever its flag, so the test on w below
      // keeps it from counting as a change.
      if (graph_.capacity(p, reversed) < DBL_MAX) {
        if (t < bound) {
          graph_.setUnlimited(p, reversed, true);
          changed = true;
        }
      } else if (w < DBL_MAX && t >= bound) {
        graph_.setUnlimited(p, reversed, false);
        changed = true;
      }
    }
  });
  return changed;
}

// True when every arc node i lists is full to within epsilon, also when it lists none.
bool MxFlowGraph::checkMax(int i) const {
  bool all = true;
  forEachArc(i, [&](const Arc& a) {
    all = flow(a) >= cap(a) - epsilon;
    return all;
  });
  return all;
}

// The arcs are taken pair by pair, each pair's forward direction first, as
// the members list them; only the order of the minimum's candidates differs
// from the members' order, and that matters only for the sign of a zero
// level: the first zero in the members' order is the one kept.
double MxFlowGraph::validUntil() {
  clampedTension_ = false;
  double r = DBL_MAX;
  const int m = nnodes_ - 2;
  bool zeroSeen = false;
  std::size_t zeroKey = 0;  // tail * m + head, in member numbers
  double zero = 0;
  for (int i = 0; i < m; ++i) {
    const int u = groupIndex_[i + 2];
    for (int j = i + 1; j < m; ++j) {
      const std::size_t p = graph_.pairIndex(u, groupIndex_[j + 2]);
      for (bool reversed : {false, true}) {
        const double w = graph_.pair(p).weight;
        const double l = graph_.lambda(p);
        const double f = graph_.flow(p, reversed);
        // The bound grows by w per unit of level, so only a larger flow catches up with it; this
        // also keeps the divisor below positive.
        if (!(f > epsilon + w)) continue;
        const double d = (w * l - graph_.tension(p, reversed)) / (f - w);
        if (d < 0) {
          // Already past its bound: put it back on the bound.
          const double on = l * w;
          if (reversed)
            graph_.setTensions(p, -(l * w), on);
          else
            graph_.setTensions(p, on, -(l * w));
          clampedTension_ = true;
        } else {
          // With w = 1, l = 2, tension 1 and flow 3, d = (2 - 1) / (3 - 1) = 0.5: at level 2.5
          // tension and bound are both 2.5.
          const double level = l + d;
          r = std::min(r, level);
          if (level == 0) {
            const std::size_t key =
                reversed ? static_cast<std::size_t>(j) * m + i
                         : static_cast<std::size_t>(i) * m + j;
            if (!zeroSeen || key < zeroKey) {
              zeroSeen = true;
              zeroKey = key;
              zero = level;
            }
          }
        }
      }
    }
  }
  if (r == DBL_MAX) return kNeverSplits;
  if (r == 0 && zeroSeen) return zero;
  return r;
}

// The queue makes this breadth-first: labels count arcs from start, and N marks a node not
// reached, since no shortest path has that many arcs. With forward false it tests the opposite
// arcs, finding the nodes that can reach start.
std::vector<int> MxFlowGraph::dfs(int start, bool forward) const {
  const int N = nnodes_;
  std::vector<int> label(static_cast<std::size_t>(N), N);
  label[start] = 0;
  std::deque<int> pending{start};
  while (!pending.empty()) {
    const int v = pending.front();
    pending.pop_front();
    forEachArc(v, [&](const Arc& a) {
      Arc e = a;
      e.reversed = forward ? a.reversed : !a.reversed;
      if (flow(e) < cap(e) - epsilon && label[v] + 1 < label[a.to]) {
        label[a.to] = label[v] + 1;
        pending.push_back(a.to);
      }
      return true;
    });
  }
  return label;
}

// Reads the flows of the last run, so call it before they are reset. Nodes follow group order,
// which leaves both sets sorted.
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
