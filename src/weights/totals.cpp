#include "weights/totals.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "parallel/parallel.h"

namespace kelto {

std::vector<double> groupTotals(Scheme scheme, const WeightInputs& in,
                                const double* sizes) {
  const int K = in.K;
  std::vector<double> total(K > 0 ? K : 0, 0.0);
  if (scheme == Scheme::Laplace) {
    std::vector<double> below, above;
    laplaceSums(in.means, sizes, in.gamma, K, below, above);
    for (int k = 0; k < K; ++k) total[k] = sizes[k] * (below[k] + above[k]);
    return total;
  }
  const int rowsPerChunk = 64;
  const int chunks = (K + rowsPerChunk - 1) / rowsPerChunk;
  forEachChunk(in.threads, chunks, [&](int chunk, const Worker&) {
    const int end = std::min(K, (chunk + 1) * rowsPerChunk);
    for (int k = chunk * rowsPerChunk; k < end; ++k) {
      double sum = 0.0;
      for (int l = 0; l < K; ++l)
        if (l != k) sum += pairWeight(scheme, in, sizes, k, l, false);
      // A NaN pair (a tie's 0 / 0) is unbounded like any tie.
      total[k] = std::isnan(sum) ? INFINITY : sum;
    }
  });
  return total;
}

void weightRows(Scheme scheme, const WeightInputs& in, const double* sizes,
                const int* rows, int R, double* out) {
  const std::size_t height = static_cast<std::size_t>(R);
  for (int l = 0; l < in.K; ++l) {
    pollInterrupt();
    for (int r = 0; r < R; ++r) {
      const int k = rows[r];
      out[static_cast<std::size_t>(r) + height * static_cast<std::size_t>(l)] =
          k == l ? 0.0 : pairWeight(scheme, in, sizes, k, l, false);
    }
  }
}

}  // namespace kelto
