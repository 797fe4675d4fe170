#include "path/groups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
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
  std::iota(order, order + n, 1);
  const auto before = [x](int a, int b) {
    const double u = x[a - 1], v = x[b - 1];
    return u < v || (!std::isnan(u) && std::isnan(v));
  };
  // Groups often come sorted (every fold's do); the sort would keep them.
  if (!std::is_sorted(order, order + n, before))
    std::stable_sort(order, order + n, before);
}

}  // namespace kelto
