#include "path/groups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace kelto {

void groupMoments(const double* x, const int* g, std::size_t n, int K,
                  int* size, double* mean, double* variance) {
  std::vector<double> sum(K, 0.0), squares(K, 0.0), shift(K, 0.0);
  for (int k = 0; k < K; ++k) size[k] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ++size[g[i] - 1];
    sum[g[i] - 1] += x[i];
  }
  for (int k = 0; k < K; ++k)
    mean[k] = size[k] > 0 ? sum[k] / size[k]
                          : std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    const int k = g[i] - 1;
    const double deviation = x[i] - mean[k];
    squares[k] += deviation * deviation;
    shift[k] += deviation;
  }
  for (int k = 0; k < K; ++k) {
    const double m = size[k];
    if (size[k] > 0) mean[k] = mean[k] + shift[k] / m;
    variance[k] =
        size[k] > 1 ? (squares[k] - shift[k] * shift[k] / m) / (m - 1) : 0.0;
  }
}

void increasingOrder(const double* x, int n, int* order) {
  const auto below = [](double u, double v) {
    return u < v || (!std::isnan(u) && std::isnan(v));
  };
  std::iota(order, order + n, 1);
  // Groups often come sorted (every fold's do); the sort would keep them.
  if (std::is_sorted(order, order + n,
                     [&](int a, int b) { return below(x[a - 1], x[b - 1]); }))
    return;
  // Values beside their positions, so that the sort reads memory in order;
  // the positions break ties, as a stable sort of the positions would.
  std::vector<std::pair<double, int>> keyed(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) keyed[i] = {x[i], i + 1};
  std::sort(keyed.begin(), keyed.end(),
            [&](const std::pair<double, int>& a, const std::pair<double, int>& b) {
              if (below(a.first, b.first)) return true;
              if (below(b.first, a.first)) return false;
              return a.second < b.second;
            });
  for (int i = 0; i < n; ++i) order[i] = keyed[i].second;
}

}  // namespace kelto
