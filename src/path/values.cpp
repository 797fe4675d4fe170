#include "path/values.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

#include "evaluation/levels.h"

namespace kelto {

namespace {

double endOf(const FlatPath& path, int i) {
  const int p = path.parent[i];
  return p > 0 ? path.start[p - 1] : INFINITY;
}

// The k-th member of node i, as a 0-based position.
int memberAt(const FlatPath& path, int i, int k) {
  const int index = path.first[i] - 1 + k;
  return path.members ? path.members[index] - 1 : index;
}

// The levels at which each node of `order` is current, in that order.
std::vector<LevelRun> nodeRuns(const FlatPath& path,
                               const std::vector<int>& order,
                               const double* levels, int L) {
  const double* last = levels + L;
  std::vector<LevelRun> runs(order.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    const int i = order[p];
    runs[p].first =
        static_cast<int>(std::lower_bound(levels, last, path.start[i]) - levels);
    runs[p].end =
        static_cast<int>(std::lower_bound(levels, last, endOf(path, i)) - levels);
    runs[p].work = path.size[i];
  }
  return runs;
}

// Calls visit(node, j) for every level j of the range at which the node is
// current, nodes in the order of `order`; so every level sees them in that
// order whichever thread takes its range.
template <class Visit>
void forEachCurrent(const LevelRange& range, const std::vector<LevelRun>& runs,
                    const std::vector<int>& order, const Worker& worker,
                    Visit&& visit) {
  for (int p : range.runs) {
    worker.poll();
    const int to = std::min(runs[p].end, range.to);
    for (int j = std::max(runs[p].first, range.from); j < to; ++j)
      visit(order[p], j);
  }
}

std::vector<int> allNodes(const FlatPath& path) {
  std::vector<int> order(static_cast<std::size_t>(path.nodes));
  std::iota(order.begin(), order.end(), 0);
  return order;
}

double valueAt(const FlatPath& path, const double* nodeValue, int i,
               double level) {
  if (nodeValue) return nodeValue[i];
  return path.beta[i] + (level - path.start[i]) * path.slope[i];
}

}  // namespace

void pathValues(const FlatPath& path, const double* levels, int L,
                const int* rowOf, double* values, int* cluster,
                const double* nodeValue, int threads) {
  const std::size_t K = static_cast<std::size_t>(path.K);
  std::vector<int> order = allNodes(path);
  // The clusters' numbers count, level by level, the clusters met so far:
  // so the nodes go from the lowest first member up.
  if (cluster) {
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return memberAt(path, a, 0) < memberAt(path, b, 0);
    });
  }
  const std::vector<LevelRun> runs = nodeRuns(path, order, levels, L);
  forEachLevelRange(runs, L, threads, [&](const LevelRange& range,
                                          const Worker& worker) {
    // Counted apart for each range, so that no two threads write one cache
    // line over and over.
    std::vector<int> count(
        cluster ? static_cast<std::size_t>(range.to - range.from) : 0, 0);
    forEachCurrent(range, runs, order, worker, [&](int i, int j) {
      const double v = valueAt(path, nodeValue, i, levels[j]);
      const int number = cluster ? ++count[j - range.from] : 0;
      const std::size_t column = K * static_cast<std::size_t>(j);
      for (int k = 0; k < path.size[i]; ++k) {
        const int p = memberAt(path, i, k);
        const int row = rowOf ? rowOf[p] - 1 : p;
        const std::size_t cell = column + static_cast<std::size_t>(row);
        values[cell] = v;
        if (cluster) cluster[cell] = number;
      }
    });
  });
}

void pathErrors(const FlatPath& path, const double* levels, int L,
                const double* testMeans, const double* testSizes,
                double* err, const double* nodeValue, int threads) {
  const std::vector<int> order = allNodes(path);
  const std::vector<LevelRun> runs = nodeRuns(path, order, levels, L);
  forEachLevelRange(runs, L, threads, [&](const LevelRange& range,
                                          const Worker& worker) {
    // The range's sums grow apart, so that no two threads write one cache
    // line over and over.
    std::vector<double> total(err + range.from, err + range.to);
    forEachCurrent(range, runs, order, worker, [&](int i, int j) {
      const double v = valueAt(path, nodeValue, i, levels[j]);
      double sum = 0;
      for (int k = 0; k < path.size[i]; ++k) {
        const int p = memberAt(path, i, k);
        const double d = v - testMeans[p];
        sum += testSizes[p] * (d * d);
      }
      total[j - range.from] += sum;
    });
    std::copy(total.begin(), total.end(), err + range.from);
  });
}

void nodeMeans(const FlatPath& path, const double* means,
               const double* sizes, double* out) {
  const std::size_t n = static_cast<std::size_t>(path.nodes);
  std::vector<double> total(n, 0.0), count(n, 0.0);
  // In a fusion tree a node's parts come after it (pre-order): going
  // backwards, every node is complete before it is added to its parent.
  bool partsAfter = !path.members;
  for (std::size_t i = 0; i < n && partsAfter; ++i)
    partsAfter = path.parent[i] == 0 || path.parent[i] - 1 < static_cast<int>(i);
  for (std::size_t r = n; r-- > 0;) {
    const int i = static_cast<int>(r);
    if (!partsAfter || path.size[i] == 1) {
      total[r] = 0;
      count[r] = 0;
      for (int k = 0; k < path.size[i]; ++k) {
        const int p = memberAt(path, i, k);
        total[r] += sizes[p] * means[p];
        count[r] += sizes[p];
      }
    }
    out[r] = path.size[i] == 1 ? means[memberAt(path, i, 0)] : total[r] / count[r];
    if (partsAfter && path.parent[i] > 0) {
      total[static_cast<std::size_t>(path.parent[i] - 1)] += total[r];
      count[static_cast<std::size_t>(path.parent[i] - 1)] += count[r];
    }
  }
}

}  // namespace kelto
