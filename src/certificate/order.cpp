#include "certificate/order.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

namespace kelto {

namespace {

// How far apart, in units of the largest |mean|, two coefficients may lie
// in the wrong order and still count as equal: the rounding of a node's
// line evaluated far from its start.
constexpr double kRound = 64 * DBL_EPSILON;

class OrderProof {
 public:
  OrderProof(const FusedProblem& p, const FlatPath& path,
             const NodeMembers& members, const std::vector<double>& end)
      : path_(path), members_(members), end_(end),
        prev_(static_cast<std::size_t>(path.nodes), -1),
        next_(static_cast<std::size_t>(path.nodes), -1),
        mark_(static_cast<std::size_t>(path.nodes), 0),
        inBlock_(static_cast<std::size_t>(path.nodes), 0),
        owner_(static_cast<std::size_t>(p.K), -1) {
    for (int k = 0; k < p.K; ++k) scale_ = std::max(scale_, std::fabs(p.means[k]));
  }

  // Where the order fails, the clusters are taken in order afresh at a
  // later level, after twice as many levels as the last time it failed.
  std::vector<OrderedSpan> run(const std::vector<int>& byStart) {
    std::vector<OrderedSpan> spans;
    double from = 0;
    std::size_t wait = 0, skip = 1;
    for (std::size_t i = 0; i < byStart.size();) {
      std::size_t j = i;
      const double t = path_.start[byStart[i]];
      while (j < byStart.size() && path_.start[byStart[j]] == t) ++j;
      fresh_.assign(byStart.begin() + static_cast<long>(i),
                    byStart.begin() + static_cast<long>(j));
      i = j;
      if (kept_) {
        level(fresh_, t);
        if (kept_) continue;
        spans.push_back(OrderedSpan{from, t});
        wait = skip;
        skip *= 2;
      }
      setOwner(fresh_);
      if (wait > 0 && --wait > 0) continue;
      if (restart(t)) {
        from = t;
      } else {
        wait = skip;
        skip *= 2;
      }
    }
    if (kept_) spans.push_back(OrderedSpan{from, std::numeric_limits<double>::infinity()});
    return spans;
  }

 private:
  double value(int node, double lambda) const {
    return lambda == path_.start[node]
               ? path_.beta[node]
               : path_.beta[node] + (lambda - path_.start[node]) * path_.slope[node];
  }

  void fail() { kept_ = false; }

  // Whether x lies below y wherever both are current from lo on: their
  // difference, a line, is not below zero at either end (up to rounding)
  // and is above it at one of them at least.
  bool apart(int x, int y, double lo) const {
    const double hi = std::min(end_[x], end_[y]);
    if (!(lo < hi)) return true;  // never side by side
    const double xl = value(x, lo), yl = value(y, lo);
    const double a = yl - xl;
    const double tolLo = kRound * (std::fabs(xl) + std::fabs(yl) + scale_);
    if (!(a >= -tolLo)) return false;
    if (std::isinf(hi)) {
      const double rate = path_.slope[y] - path_.slope[x];
      return rate > 0 || (rate == 0 && a > tolLo);
    }
    const double xh = value(x, hi), yh = value(y, hi);
    const double b = yh - xh;
    const double tolHi = kRound * (std::fabs(xh) + std::fabs(yh) + scale_);
    return b >= -tolHi && (a > tolLo || b > tolHi);
  }

  void link(int a, int b) {
    if (a >= 0) next_[a] = b;
    if (b >= 0) prev_[b] = a;
  }

  // The nodes that start at t take the places of those they take over.
  void level(std::vector<int>& fresh, double t) {
    const std::size_t g = fresh.size();
    if (head_ < 0) {
      // The first clusters, into an empty list.
      if (t > 0) return fail();
      place(fresh, {}, t);
      setOwner(fresh);
      return;
    }
    if (g == 1) {
      // Mostly one node at a level: it takes over every node it meets.
      old_.clear();
      for (int k : members_(fresh[0])) {
        const int o = owner_[static_cast<std::size_t>(k)];
        if (o < 0 || !(end_[o] == t)) {
          for (int x : old_) mark_[x] = 0;
          return fail();
        }
        if (mark_[o] == 0) {
          mark_[o] = 1;
          old_.push_back(o);
        }
      }
      for (int o : old_) mark_[o] = 0;
      place(fresh, old_, t);
      if (kept_) setOwner(fresh);
      return;
    }
    // Nodes of `fresh` that share a node they take over go together: a
    // union of their positions in `fresh`.
    root_.resize(g);
    std::iota(root_.begin(), root_.end(), 0);
    auto find = [&](int i) {
      while (root_[i] != i) i = root_[i] = root_[root_[i]];
      return i;
    };
    takenOld_.clear();
    takenBy_.clear();
    for (std::size_t i = 0; i < g; ++i) {
      for (int k : members_(fresh[i])) {
        const int o = owner_[static_cast<std::size_t>(k)];
        if (o < 0 || !(end_[o] == t)) {
          for (int x : takenOld_) mark_[x] = 0;
          return fail();
        }
        if (mark_[o] == 0) {
          mark_[o] = static_cast<int>(i) + 1;
          takenOld_.push_back(o);
          takenBy_.push_back(static_cast<int>(i));
        } else {
          root_[find(mark_[o] - 1)] = find(static_cast<int>(i));
        }
      }
    }
    for (int o : takenOld_) mark_[o] = 0;
    for (std::size_t i = 0; i < g; ++i) root_[i] = find(static_cast<int>(i));
    for (std::size_t r = 0; r < g && kept_; ++r) {
      if (root_[r] != static_cast<int>(r)) continue;
      block_.clear();
      old_.clear();
      for (std::size_t i = 0; i < g; ++i)
        if (root_[i] == static_cast<int>(r)) block_.push_back(fresh[i]);
      for (std::size_t x = 0; x < takenOld_.size(); ++x)
        if (root_[takenBy_[x]] == static_cast<int>(r)) old_.push_back(takenOld_[x]);
      place(block_, old_, t);
    }
    if (kept_) setOwner(fresh);
  }

  // The list afresh from the nodes current at t, in order of their
  // coefficients there, every two neighbours shown apart from t on.
  bool restart(double t) {
    old_.clear();
    for (int o : owner_) {
      if (o < 0) return false;
      if (mark_[o] == 0) {
        mark_[o] = 1;
        old_.push_back(o);
      }
    }
    for (int o : old_) mark_[o] = 0;
    std::sort(old_.begin(), old_.end(), [&](int a, int b) {
      const double va = value(a, t), vb = value(b, t);
      if (va != vb) return va < vb;
      if (path_.slope[a] != path_.slope[b]) return path_.slope[a] < path_.slope[b];
      return a < b;
    });
    for (std::size_t i = 0; i + 1 < old_.size(); ++i)
      if (!(end_[old_[i]] > t && end_[old_[i + 1]] > t) ||
          !apart(old_[i], old_[i + 1], t))
        return false;
    int before = -1;
    for (int node : old_) {
      link(before, node);
      before = node;
    }
    link(before, -1);
    head_ = old_.front();
    kept_ = true;
    return true;
  }

  void setOwner(const std::vector<int>& fresh) {
    for (int node : fresh)
      for (int k : members_(node)) owner_[static_cast<std::size_t>(k)] = node;
  }

  // The nodes `fresh` in the places of `old`, which must lie side by side.
  void place(std::vector<int>& fresh, const std::vector<int>& old, double t) {
    int left = -1, right = -1;
    if (!old.empty()) {
      int first = -1, count = 0;
      for (int o : old) inBlock_[o] = 1;
      for (int o : old)
        if (prev_[o] < 0 || !inBlock_[prev_[o]]) {
          first = o;
          ++count;
        }
      if (count != 1) {
        for (int o : old) inBlock_[o] = 0;
        return fail();
      }
      int last = first;
      std::size_t seen = 1;
      while (next_[last] >= 0 && inBlock_[next_[last]]) {
        last = next_[last];
        ++seen;
      }
      for (int o : old) inBlock_[o] = 0;
      if (seen != old.size()) return fail();
      left = prev_[first];
      right = next_[last];
    }
    std::sort(fresh.begin(), fresh.end(), [&](int a, int b) {
      if (path_.beta[a] != path_.beta[b]) return path_.beta[a] < path_.beta[b];
      if (path_.slope[a] != path_.slope[b]) return path_.slope[a] < path_.slope[b];
      return a < b;
    });
    int before = left;
    for (int node : fresh) {
      link(before, node);
      if (before >= 0 && !apart(before, node, t)) return fail();
      before = node;
    }
    link(before, right);
    if (right >= 0 && !apart(before, right, t)) return fail();
    if (left < 0) head_ = fresh.front();
  }

  const FlatPath& path_;
  const NodeMembers& members_;
  const std::vector<double>& end_;
  std::vector<int> prev_, next_, mark_, owner_;
  std::vector<char> inBlock_;
  std::vector<int> fresh_, old_, block_, root_, takenOld_, takenBy_;
  int head_ = -1;
  double scale_ = 0;
  bool kept_ = true;
};

}  // namespace

NodeMembers::NodeMembers(const FlatPath& path)
    : first_(path.first), size_(path.size) {
  int length = 0;
  for (int i = 0; i < path.nodes; ++i)
    length = std::max(length, path.first[i] - 1 + path.size[i]);
  all_.resize(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    all_[static_cast<std::size_t>(i)] = path.members ? path.members[i] - 1 : i;
}

std::vector<OrderedSpan> orderedSpans(const FusedProblem& problem,
                                      const FlatPath& path,
                                      const NodeMembers& members,
                                      const std::vector<double>& end,
                                      const std::vector<int>& byStart) {
  return OrderProof(problem, path, members, end).run(byStart);
}

}  // namespace kelto
