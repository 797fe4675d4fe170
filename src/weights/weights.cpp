#include "weights/weights.h"

#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>

#include "host/failure.h"
#include "parallel/parallel.h"

namespace kelto {

namespace {

// R marks a missing integer with the smallest int.
constexpr int kNAInteger = INT_MIN;

const char* const kSchemeNames[] = {"default",    "laplace", "gaussian",
                                    "adaptive",   "naivettest", "ttest",
                                    "welch",      "personal"};

// Slopes of "gaussian" and "adaptive": for every k, the terms
// n_l f(m_k - m_l) of the groups above k are added from the top down, and
// those of the groups below k from the bottom up, then subtracted. f is
// even, so one evaluation per pair serves both of its groups: row k's sum
// and column l's sum take their terms as each pair (k, l) is met.
//
// The pairs go in square tiles, a band of rows at a time from the top band
// down; within a band the tiles from the right. A row's sum then receives
// its terms tile by tile from the right and a column's from the top band
// down, each in exactly the order above. Bands run on several threads: a
// tile waits only for the tile above it (the same columns, one band up),
// which the band above finished one tile earlier, so the bands follow each
// other like a staircase and no sum changes its order.
void pairSums(bool gauss, const double* m, const double* n, double gamma,
              int K, int threads, std::vector<double>& slope) {
  constexpr int kTile = 128;
  std::vector<double> up(K, 0.0), down(K, 0.0);
  const int bands = (K + kTile - 1) / kTile;
  // Tiles finished so far in each band, counted from the right.
  std::vector<std::atomic<int>> finished(bands);
  for (std::atomic<int>& f : finished) f.store(0, std::memory_order_relaxed);

  auto tile = [&](int k0, int k1, int l0, int l1) {
    for (int k = k0; k < k1; ++k) {
      const double mk = m[k], nk = n[k];
      double s = up[k];
      if (gauss) {
        for (int l = l1 - 1; l >= std::max(l0, k + 1); --l) {
          const double d = mk - m[l];
          const double f = std::exp(d * d * (-gamma));
          s = n[l] * f + s;
          down[l] = nk * f + down[l];
        }
      } else {
        for (int l = l1 - 1; l >= std::max(l0, k + 1); --l) {
          const double f = std::pow(std::fabs(mk - m[l]), gamma);
          s = n[l] / f + s;
          down[l] = nk / f + down[l];
        }
      }
      up[k] = s;
    }
  };

  forEachChunk(threads, bands, [&](int band, const Worker& worker) {
    const int k0 = band * kTile, k1 = std::min(K, k0 + kTile);
    for (int column = bands - 1; column >= band; --column) {
      const int done = bands - column;  // this tile included
      worker.poll();
      if (band > 0 && !worker.waitFor([&] {
            return finished[band - 1].load(std::memory_order_acquire) >= done;
          }))
        return;
      const int l0 = column * kTile, l1 = std::min(K, l0 + kTile);
      tile(k0, k1, l0, l1);
      finished[band].store(done, std::memory_order_release);
    }
  });
  for (int k = 0; k + 1 < K; ++k) slope[k] = up[k];
  slope[K - 1] = 0.0;
  for (int k = 1; k < K; ++k) slope[k] = slope[k] - down[k];
}

// The rows of the other quadratic loops go out in chunks of this many; the
// caller polls the interrupt key once per row, as a serial loop would.
constexpr int kRowChunk = 64;

int rowChunks(int K) { return (K + kRowChunk - 1) / kRowChunk; }

// The shared body of both slope variants; `unitSizes` says whether every
// group has size 1, which each caller decides with its own kind of sum.
std::vector<double> slopesFrom(Scheme scheme, const WeightInputs& in,
                               const double* n, bool unitSizes) {
  const int K = in.K;
  std::vector<double> slope(K > 0 ? K : 0, 0.0);
  if (K <= 0) return slope;
  const double* m = in.means;
  const double gamma = in.gamma;

  switch (scheme) {
    case Scheme::Default: {
      if (unitSizes) {
        for (int k = 0; k < K; ++k) slope[k] = K - 1 - 2.0 * k;
        break;
      }
      double s = 0.0;
      for (int l = 1; l < K; ++l) s += n[l];
      slope[0] = s;
      for (int i = 0; i + 1 < K; ++i) slope[i + 1] = slope[i] - n[i] - n[i + 1];
      break;
    }
    case Scheme::Laplace: {
      // exp(-g (m_l - m_k)) = exp(-g m_l) exp(g m_k): two running sums make
      // it O(K); it relies on the means being in increasing order.
      std::vector<double> up(K, 0.0), down(K, 0.0);
      double s = 0.0;
      for (int l = K - 1; l >= 1; --l) {
        s = std::exp(-gamma * m[l]) * n[l] + s;
        up[l - 1] = s;
      }
      double t = 0.0;
      for (int j = 0; j + 1 < K; ++j) {
        t = std::exp(gamma * m[j]) * n[j] + t;
        down[j + 1] = t;
      }
      for (int k = 0; k < K; ++k)
        slope[k] = up[k] * std::exp(gamma * m[k]) -
                   std::exp(-gamma * m[k]) * down[k];
      break;
    }
    case Scheme::Gaussian:
    case Scheme::Adaptive:
      pairSums(scheme == Scheme::Gaussian, m, n, gamma, K, in.threads, slope);
      break;
    case Scheme::NaiveTTest:
    case Scheme::TTest:
    case Scheme::Welch:
    case Scheme::Personal: {
      forEachChunk(in.threads, rowChunks(K), [&](int chunk, const Worker& w) {
        const int k0 = chunk * kRowChunk, k1 = std::min(K, k0 + kRowChunk);
        for (int k = k0; k < k1; ++k) {
          w.poll();
          double sum = 0.0;
          double sign = -1.0;
          for (int l = 0; l < K; ++l) {
            if (l == k) {
              sign = 1.0;
              continue;
            }
            sum = sum + sign * pairWeight(scheme, in, n, k, l, unitSizes);
          }
          slope[k] = sum / n[k];
        }
      });
      break;
    }
  }
  return slope;
}

}  // namespace

Scheme parseScheme(const std::string& name) {
  for (int i = 0; i < 8; ++i)
    if (name == kSchemeNames[i]) return static_cast<Scheme>(i);
  std::string message = "unknown weight scheme \"" + name + "\": use one of ";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) message += ", ";
    message += std::string("\"") + kSchemeNames[i] + "\"";
  }
  throw Failure(FailureKind::Input, message);
}

double pairWeight(Scheme scheme, const WeightInputs& in, const double* n,
                  int k, int l, bool unitDefault) {
  const double* m = in.means;
  switch (scheme) {
    case Scheme::Default:
      return unitDefault ? 1.0 : n[k] * n[l];
    case Scheme::Laplace:
      return std::exp(-in.gamma * std::fabs(m[k] - m[l])) * n[k] * n[l];
    case Scheme::Gaussian: {
      double d = m[k] - m[l];
      return std::exp(-in.gamma * (d * d)) * n[k] * n[l];
    }
    case Scheme::Adaptive:
      return n[k] * n[l] / std::pow(std::fabs(m[k] - m[l]), in.gamma);
    case Scheme::NaiveTTest:
      return 1.0 / std::sqrt(1.0 / n[k] + 1.0 / n[l]);
    case Scheme::TTest: {
      const double* v = in.variances;
      double pooled = ((n[k] - 1.0) * v[k] + (n[l] - 1.0) * v[l]) /
                      (n[k] + n[l] - 2.0);
      return std::sqrt(pooled) / std::sqrt(1.0 / n[k] + 1.0 / n[l]);
    }
    case Scheme::Welch: {
      const double* v = in.variances;
      return std::sqrt(v[k] / n[k] + v[l] / n[l]) / (1.0 / n[k] + 1.0 / n[l]);
    }
    case Scheme::Personal:
      return in.W[k + static_cast<std::ptrdiff_t>(l) * in.nrow];
  }
  return 0.0;
}

std::vector<double> calculateSlope(Scheme scheme, const WeightInputs& in,
                                   const int* sizes, int nsizes) {
  const int K = in.K;
  // The integer sum runs over the whole vector, as given; NA poisons it.
  bool anyNA = false;
  std::int64_t total = 0;
  for (int i = 0; i < nsizes; ++i) {
    if (sizes[i] == kNAInteger) {
      anyNA = true;
      break;
    }
    total += sizes[i];
  }
  const bool unitSizes = !anyNA && total == K;
  std::vector<double> n(K > 0 ? K : 0);
  for (int k = 0; k < K; ++k)
    n[k] = double(sizes[k]);
  return slopesFrom(scheme, in, n.data(), unitSizes);
}

std::vector<double> calculateSlope(Scheme scheme, const WeightInputs& in,
                                   const double* sizes) {
  double S = 0.0;
  for (int k = 0; k < in.K; ++k) S += sizes[k];
  return slopesFrom(scheme, in, sizes, double(in.K) == S);
}

void calculateWeights(Scheme scheme, const WeightInputs& in,
                      const double* sizes, std::vector<double>& weights) {
  const int K = in.K;
  weights.assign(static_cast<std::size_t>(K > 0 ? K : 0) * (K > 0 ? K : 0),
                 0.0);
  double S = 0.0;
  for (int k = 0; k < K; ++k) S += sizes[k];
  const bool unitDefault = double(K) == S;
  forEachChunk(in.threads, rowChunks(K), [&](int chunk, const Worker& w) {
    const int k0 = chunk * kRowChunk, k1 = std::min(K, k0 + kRowChunk);
    for (int k = k0; k < k1; ++k) {
      w.poll();
      for (int l = 0; l < K; ++l)
        weights[static_cast<std::size_t>(k) * K + l] =
            pairWeight(scheme, in, sizes, k, l, unitDefault);
    }
  });
}

}  // namespace kelto
