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

// Calls visit(node, j) for every level j at which the node is current,
// nodes in the order of `order`, on up to `threads` threads: each thread
// takes a range of levels, so every level still sees the nodes in that
// order.
template <class Visit>
void forEachCurrent(const FlatPath& path, const std::vector<int>& order,
                    const double* levels, int L, int threads, Visit&& visit) {
  const double* last = levels + L;
  std::vector<LevelRun> runs(static_cast<std::size_t>(path.nodes));
  for (int i = 0; i < path.nodes; ++i) {
    LevelRun& run = runs[static_cast<std::size_t>(i)];
    run.first =
        static_cast<int>(std::lower_bound(levels, last, path.start[i]) - levels);
    run.end =
        static_cast<int>(std::lower_bound(levels, last, endOf(path, i)) - levels);
    run.work = path.size[i];
  }
  forEachLevelRange(runs, L, threads, [&](int a, int b, const Worker& worker) {
    for (int i : order) {
      worker.poll();
      const LevelRun& run = runs[static_cast<std::size_t>(i)];
      const int to = std::min(run.end, b);
      for (int j = std::max(run.first, a); j < to; ++j) visit(i, j);
    }
  });
}

std::vector<int> allNodes(const FlatPath& path) {
  std::vector<int> order(static_cast<std::size_t>(path.nodes));
  std::iota(order.begin(), order.end(), 0);
  return order;
}

}  // namespace

void pathValues(const FlatPath& path, const double* levels, int L,
                const int* rowOf, double* values, int* cluster, int threads) {
  const std::size_t K = static_cast<std::size_t>(path.K);
  std::vector<int> order = allNodes(path);
  // The clusters' numbers count, level by level, the clusters met so far:
  // so the nodes go from the lowest first member up.
  std::vector<int> count;
  if (cluster) {
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return memberAt(path, a, 0) < memberAt(path, b, 0);
    });
    count.assign(static_cast<std::size_t>(L), 0);
  }
  forEachCurrent(path, order, levels, L, threads, [&](int i, int j) {
    const double v = path.beta[i] + (levels[j] - path.start[i]) * path.slope[i];
    const int number = cluster ? ++count[static_cast<std::size_t>(j)] : 0;
    const std::size_t column = K * static_cast<std::size_t>(j);
    for (int k = 0; k < path.size[i]; ++k) {
      const int p = memberAt(path, i, k);
      const int row = rowOf ? rowOf[p] - 1 : p;
      const std::size_t cell = column + static_cast<std::size_t>(row);
      values[cell] = v;
      if (cluster) cluster[cell] = number;
    }
  });
}

void pathErrors(const FlatPath& path, const double* levels, int L,
                const double* testMeans, const double* testSizes,
                double* err, int threads) {
  forEachCurrent(path, allNodes(path), levels, L, threads, [&](int i, int j) {
    const double v = path.beta[i] + (levels[j] - path.start[i]) * path.slope[i];
    double sum = 0;
    for (int k = 0; k < path.size[i]; ++k) {
      const int p = memberAt(path, i, k);
      const double d = v - testMeans[p];
      sum += testSizes[p] * (d * d);
    }
    err[j] += sum;
  });
}

}  // namespace kelto
