/*
 * Sums pair weights at three grains: per group, per pair of clusters, and raw for chosen rows. The
 * weights come from pairWeight, except that Laplace totals use laplaceSums. The functions share no
 * state and can be called in any order; the parallel loops write disjoint elements of the result,
 * so they need no locks.
 */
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
    // The pair weight holds the factor n_k, which laplaceSums leaves out, so it is multiplied in
    // here.
    for (int k = 0; k < K; ++k) total[k] = sizes[k] * (below[k] + above[k]);
    return total;
  }
  const int rowsPerChunk = 64;
  // Rounds up: K = 130 gives 193 / 64 = 3 chunks, the last holding rows 128 and 129; K = 0 gives
  // none.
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

void clusterWeights(Scheme scheme, const WeightInputs& in, const double* sizes,
                    const int* cluster, int J, double* out) {
  const int K = in.K;
  const std::size_t height = static_cast<std::size_t>(J);
  // The members of cluster C are member[first[C] .. first[C + 1]), in order.
  std::vector<int> first(static_cast<std::size_t>(J) + 1, 0);
  for (int k = 0; k < K; ++k) ++first[static_cast<std::size_t>(cluster[k]) + 1];
  // Counts become offsets: clusters {0, 1, 0} count to {0, 2, 1}, then {0, 2, 3}, and member
  // becomes {0, 2, 1}.
  for (int c = 0; c < J; ++c) first[c + 1] += first[c];
  std::vector<int> member(static_cast<std::size_t>(K));
  std::vector<int> next(first.begin(), first.end() - 1);
  for (int k = 0; k < K; ++k) member[next[cluster[k]]++] = k;

  // W_CD for C < D is summed from C's side only, pair by pair in the
  // order of the groups, and copied to W_DC.
  std::fill(out, out + height * height, 0.0);
  forEachChunk(in.threads, J, [&](int c, const Worker& worker) {
    for (int i = first[c]; i < first[c + 1]; ++i) {
      worker.poll();
      const int k = member[i];
      for (int l = 0; l < K; ++l) {
        // Skips the cluster itself and lower ones, so task c writes only row c, right of the
        // diagonal.
        if (cluster[l] <= c) continue;
        const double w = pairWeight(scheme, in, sizes, k, l, false);
        if (std::isfinite(w))
          out[static_cast<std::size_t>(c) +
              height * static_cast<std::size_t>(cluster[l])] += w;
      }
    }
  });
  // Must follow the parallel loop, since it reads the finished upper triangle.
  for (std::size_t c = 0; c < height; ++c)
    for (std::size_t d = c + 1; d < height; ++d)
      out[d + height * c] = out[c + height * d];
}

void weightRows(Scheme scheme, const WeightInputs& in, const double* sizes,
                const int* rows, int R, double* out) {
  const std::size_t height = static_cast<std::size_t>(R);
  for (int l = 0; l < in.K; ++l) {
    pollInterrupt();
    for (int r = 0; r < R; ++r) {
      const int k = rows[r];
      // The diagonal needs its own case: pairWeight would give n_k * n_k there under Laplace, not
      // 0.
      out[static_cast<std::size_t>(r) + height * static_cast<std::size_t>(l)] =
          k == l ? 0.0 : pairWeight(scheme, in, sizes, k, l, false);
    }
  }
}

}  // namespace kelto
