#include "path/finish.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "host/failure.h"
#include "path/groups.h"

namespace kelto {

namespace {

// About 1.4e-14, used as a relative tolerance for both slopes and levels.
const double kSameLevel = 64 * std::numeric_limits<double>::epsilon();
const double kInf = std::numeric_limits<double>::infinity();

int nodeKind(const FlatPath& path, const int* kind, int i) {
  return kind ? kind[i] : (path.size[i] > 1 ? 1 : 0);
}

// Position of the m-th member (from 0) of node i, counted from 1.
int memberOf(const FlatPath& path, int i, int m) {
  // Both first and the result count from 1: without a member list, first 3 and m 1 give position
  // 4; with one, the entry members[3] is returned.
  const int at = path.first[i] + m;
  return path.members ? path.members[at - 1] : at;
}

void settleFinalSlopes(const FlatPath& path, const int* kind,
                       std::vector<double>& slope) {
  // |slope| of every group on its own, by position
  std::vector<double> leafSlope(path.K, 0.0);
  for (int i = 0; i < path.nodes; ++i)
    if (nodeKind(path, kind, i) == 0)
      leafSlope[memberOf(path, i, 0) - 1] = std::fabs(slope[i]);
  std::vector<double> below;
  if (!path.members) {
    below.assign(path.K + 1, 0.0);
    // Prefix sums make each range sum one subtraction: a node with first 2 and size 3 takes
    // below[4] - below[1], the slopes at positions 2 to 4.
    for (int p = 0; p < path.K; ++p) below[p + 1] = below[p] + leafSlope[p];
  }
  for (int i = 0; i < path.nodes; ++i) {
    // A parent of 0 marks a final cluster; single groups are left out, as their slope is no
    // average.
    if (path.parent[i] != 0 || path.size[i] <= 1) continue;
    double scale = 0;
    if (!path.members) {
      scale = below[path.first[i] - 1 + path.size[i]] - below[path.first[i] - 1];
    } else {
      for (int m = 0; m < path.size[i]; ++m)
        scale += leafSlope[memberOf(path, i, m) - 1];
    }
    if (std::fabs(slope[i]) <= kSameLevel * (scale + 1e-300)) slope[i] = 0;
  }
}

// For each node made by fusing two parts, how far rounding can move the
// level at which their lines cross; 0 for the other nodes. Only asked of the
// nodes in `wanted`.
std::vector<double> crossingRounding(const FlatPath& path,
                                     const std::vector<double>& start,
                                     const std::vector<double>& beta,
                                     const std::vector<double>& slope,
                                     const std::vector<char>& wanted) {
  std::vector<double> out(path.nodes, 0.0);
  std::vector<int> previous(path.nodes, -1);  // the last child seen
  for (int c = 0; c < path.nodes; ++c) {
    const int up = path.parent[c] - 1;
    if (up < 0 || !wanted[up]) continue;
    // The first child met is only remembered; the second one finds it here and computes the
    // crossing from both lines.
    const int a = previous[up];
    previous[up] = c;
    if (a < 0) continue;
    const double level = start[up];
    const double va = std::fabs(beta[a] + (level - start[a]) * slope[a]);
    const double vc = std::fabs(beta[c] + (level - start[c]) * slope[c]);
    // The flatter the angle between the lines, the less certain the level: values near 2 and
    // slopes 0.001 apart give about 2.8e-11. Parallel lines give no finite result and count as 0.
    const double r = kSameLevel * std::max(va, vc) / std::fabs(slope[a] - slope[c]);
    out[up] = std::isfinite(r) ? r : 0;
  }
  return out;
}

// Whether nodes a and b have the same members (listed in increasing order).
bool sameMembers(const FlatPath& path, int a, int b) {
  if (path.size[a] != path.size[b]) return false;
  for (int m = 0; m < path.size[a]; ++m)
    if (memberOf(path, a, m) != memberOf(path, b, m)) return false;
  return true;
}

// Whether the line of `part` continues that of `cluster`: the same slope,
// but for rounding.
bool continuesLine(const std::vector<double>& slope, int cluster, int part) {
  const double a = slope[cluster], b = slope[part];
  return std::fabs(a - b) <= kSameLevel * std::max(std::fabs(a), std::fabs(b));
}

// Two clusters whose lines cross with no weight between them fuse and split
// again at the same level into the parts they came from: the partition is
// as it was, so the meeting is no event. Each such fusion is dropped with
// its two parts, and the clusters that met go on to what the parts became
// (their lines continue: with no weight between them, passing changes
// neither one's pulls). A split cluster's upper part is its parent; its
// lower part is the other part formed at that level with the rest of its
// members. Where a part's line does not continue its cluster's (groups of
// equal means with weight between them, which meet at 0 and leave with the
// pulls of their new order), the meeting stays: its nodes carry the bend.
// Passes are taken in order of level, so that a cluster passing several
// others in turn is followed along.
void dropPasses(const FlatPath& path, const int* kind,
                const std::vector<double>& start,
                const std::vector<double>& slope, std::vector<int>& parent,
                std::vector<char>& dropped) {
  std::vector<std::vector<int>> children(path.nodes);
  std::vector<int> fusions, parts;
  for (int i = 0; i < path.nodes; ++i) {
    if (parent[i] > 0) children[parent[i] - 1].push_back(i);
    if (kind[i] == 1) fusions.push_back(i);
    if (kind[i] == 2) parts.push_back(i);
  }
  if (parts.empty()) return;
  std::stable_sort(fusions.begin(), fusions.end(),
                   [&](int a, int b) { return start[a] < start[b]; });
  for (int c : fusions) {
    const int upper = parent[c] - 1;
    if (upper < 0 || kind[upper] != 2 || start[upper] != start[c] ||
        children[c].size() != 2)
      continue;
    int a = children[c][0], b = children[c][1];
    if (!sameMembers(path, a, upper)) std::swap(a, b);
    if (!sameMembers(path, a, upper)) continue;
    int lower = -1;
    for (int q : parts)
      if (q != upper && !dropped[q] && start[q] == start[c] &&
          sameMembers(path, b, q)) {
        lower = q;
        break;
      }
    if (lower < 0 || !continuesLine(slope, a, upper) ||
        !continuesLine(slope, b, lower))
      continue;
    dropped[c] = dropped[upper] = dropped[lower] = 1;
    for (int moved : {a, b}) {
      const int next = parent[moved == a ? upper : lower];
      parent[moved] = next;
      if (next > 0) children[next - 1].push_back(moved);
    }
  }
}

}  // namespace

PathEvents finishPath(const FlatPath& path, const int* kind,
                      std::vector<double>& start, std::vector<double>& beta,
                      std::vector<double>& slope, std::vector<int>& parent,
                      std::vector<char>& dropped) {
  settleFinalSlopes(path, kind, slope);
  parent.assign(path.parent, path.parent + path.nodes);
  dropped.assign(path.nodes, 0);

  // Nodes that come into being at a finite level, by level (ties by number).
  std::vector<int> made;
  made.reserve(static_cast<std::size_t>(path.nodes));
  for (int i = 0; i < path.nodes; ++i)
    if (nodeKind(path, kind, i) > 0 && start[i] < kInf) made.push_back(i);
  const std::size_t n = made.size();
  std::vector<double> sorted(n);
  {
    // By level, ties by number (a level that is no number, which the check
    // below refuses, last).
    for (std::size_t j = 0; j < n; ++j) sorted[j] = start[made[j]];
    std::vector<int> rank(n);
    increasingOrder(sorted.data(), static_cast<int>(n), rank.data());
    std::vector<int> byLevel(n);
    for (std::size_t j = 0; j < n; ++j) byLevel[j] = made[rank[j] - 1];
    made.swap(byLevel);
    for (std::size_t j = 0; j < n; ++j) sorted[j] = start[made[j]];
  }
  // A level known to no better than a millionth of itself is no level at
  // all, so only closer neighbours can be one event.
  std::vector<char> near(path.nodes, 0);
  bool anyNear = false;
  for (std::size_t j = 1; j < n; ++j) {
    const double gap = sorted[j] - sorted[j - 1];
    if (std::isfinite(gap) && gap <= 1e-6 * std::fabs(sorted[j])) {
      near[made[j]] = 1;
      anyNear = true;
    }
  }
  std::vector<double> crossing;
  if (anyNear) crossing = crossingRounding(path, start, beta, slope, near);
  double target = n ? sorted[0] : 0;
  for (std::size_t j = 1; j < n; ++j) {
    const double gap = sorted[j] - sorted[j - 1];
    double within = kSameLevel * std::fabs(sorted[j]);
    if (near[made[j]]) within = std::max(within, crossing[made[j]]);
    if (!(std::isfinite(gap) && gap <= within)) {
      target = sorted[j];
      continue;
    }
    const int i = made[j];
    beta[i] += (target - start[i]) * slope[i];
    start[i] = target;
  }

  for (int i = 0; i < path.nodes; ++i) {
    const double end = path.parent[i] ? start[path.parent[i] - 1] : kInf;
    if (std::isnan(start[i]) || start[i] > end)
      throw Failure("internal error: the engine's path has a cluster that "
                    "forms after the cluster it becomes; please report this "
                    "input");
  }
  if (kind) dropPasses(path, kind, start, slope, parent, dropped);

  PathEvents events;
  events.lambda.reserve(n);
  events.fusions.reserve(n);
  events.splits.reserve(n);
  events.nclusters.reserve(n);
  int current = path.K;
  for (std::size_t j = 0; j < n; ++j) {
    const int i = made[j];
    if (dropped[i]) continue;
    if (events.lambda.empty() || start[i] != events.lambda.back()) {
      events.lambda.push_back(start[i]);
      events.fusions.push_back(0);
      events.splits.push_back(0);
      events.nclusters.push_back(0);
    }
    if (nodeKind(path, kind, i) == 1) {
      ++events.fusions.back();
    } else {
      ++events.splits.back();  // counts parts; halved below
    }
  }
  for (std::size_t e = 0; e < events.lambda.size(); ++e) {
    events.splits[e] /= 2;
    current += events.splits[e] - events.fusions[e];
    events.nclusters[e] = current;
  }
  return events;
}

void clusterResidues(const FlatPath& path, const int* kind,
                     const double* leafTotal, const double* pull,
                     double* residue) {
  std::vector<int> order(static_cast<std::size_t>(path.nodes));
  std::iota(order.begin(), order.end(), 0);
  // Size breaks ties because merged levels can put a part and its fusion at the same level, and
  // the part has fewer members. Each node's bound is thus complete before it is passed on.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (path.start[a] != path.start[b]) return path.start[a] < path.start[b];
    return path.size[a] < path.size[b];
  });
  for (int i = 0; i < path.nodes; ++i)
    residue[i] = nodeKind(path, kind, i) == 0 ? leafTotal[memberOf(path, i, 0) - 1]
                                              : 0.0;
  for (int i : order) {
    const int p = path.parent[i] - 1;
    // Two groups with totals 3 and 4 and pulls 1 and 2 give their fusion 3 + 1 + 4 + 2 = 10.
    if (p >= 0 && nodeKind(path, kind, p) == 1)
      residue[p] = residue[p] + residue[i] + pull[i];
  }
}

}  // namespace kelto
