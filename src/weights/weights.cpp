#include "weights/weights.h"

#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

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
// and column l's sum both take the term of pair (k, l).
//
// The pairs go in square tiles, a band of rows at a time from the top band
// down; within a band the tiles from the right. A row's sum then receives
// its terms tile by tile from the right and a column's from the top band
// down, each in exactly the order above. Bands run on several threads. A
// band's row sums are its own; the column sums of a tile must wait for those
// of the tile above it (the same columns, one band up). So a band computes
// its tiles' kernel values and row sums without waiting, and adds their
// column sums as the band above gets there, keeping the values of the tiles
// it is ahead by: the bands follow each other like a staircase and no sum
// changes its order.
//
// Within a tile, each row's kernel values are computed from the right,
// and the row's sum takes each term as its value comes: with nothing else
// in the loop, the sum hides behind the calls of exp() or pow(). The
// values stay for the column sums, which then run over many independent
// sums side by side (each row adds its term into every column's sum); in
// full tiles, of fixed size, the compiler turns that loop into vector code
// (the same roundings, element by element).
constexpr int kTile = 64;
// How many tiles a band may run ahead of the band above.
constexpr int kAhead = 8;

// Kernel values of a tile: at [i * kTile + j] the pair of row k0 + i and
// column l0 + j.
using TileValues = std::array<double, kTile * kTile>;

// The kernel values f[j] of row k of a tile at the columns l0 + j, j in
// [from, to), from the right, each term nl[j] f[j] added to the row's sum
// `s` as it comes; returns the sum. Kept out of line, so that the loop
// holds its few values in registers across the calls instead of those of
// its caller.
[[gnu::noinline]] double kernelRow(bool gauss, double mk, const double* ml,
                                   const double* nl, int from, int to,
                                   double gamma, double s, double* f) {
  if (gauss) {
    for (int j = to - 1; j >= from; --j) {
      const double d = mk - ml[j];
      const double v = std::exp(d * d * (-gamma));
      f[j] = v;
      s = nl[j] * v + s;
    }
  } else {
    for (int j = to - 1; j >= from; --j) {
      const double v = std::pow(std::fabs(mk - ml[j]), gamma);
      f[j] = v;
      s = nl[j] / v + s;
    }
  }
  return s;
}

// Column sums down[j] of a full tile: its rows from the top.
void fullColumnSums(bool gauss, const double* __restrict f,
                    const double* __restrict nk, double* __restrict down) {
  for (int i = 0; i < kTile; ++i) {
    const double a = nk[i];
    const double* __restrict row = f + i * kTile;
    if (gauss) {
      for (int j = 0; j < kTile; ++j) down[j] = a * row[j] + down[j];
    } else {
      for (int j = 0; j < kTile; ++j) down[j] = a / row[j] + down[j];
    }
  }
}

// One tile of the pairs k < l: rows [k0, k1), columns [l0, l1).
struct Tile {
  int k0, k1, l0, l1;
};

struct PairKernel {
  bool gauss;
  const double* m;
  const double* n;
  double gamma;

  // The tile's kernel values into f, and its terms into the row sums.
  void rowSums(const Tile& t, double* f, double* up) const {
    for (int k = t.k0; k < t.k1; ++k)
      up[k] = kernelRow(gauss, m[k], m + t.l0, n + t.l0,
                        std::max(t.l0, k + 1) - t.l0, t.l1 - t.l0, gamma,
                        up[k], f + (k - t.k0) * kTile);
  }

  // The tile's terms into the column sums, from its kernel values.
  void columnSums(const Tile& t, const double* f, double* down) const {
    if (t.k1 - t.k0 == kTile && t.l1 - t.l0 == kTile && t.k1 <= t.l0) {
      fullColumnSums(gauss, f, n + t.k0, down + t.l0);
      return;
    }
    for (int k = t.k0; k < t.k1; ++k) {
      const double* row = f + (k - t.k0) * kTile - t.l0;
      const double a = n[k];
      for (int l = std::max(t.l0, k + 1); l < t.l1; ++l)
        down[l] = (gauss ? a * row[l] : a / row[l]) + down[l];
    }
  }
};

void pairSums(bool gauss, const double* m, const double* n, double gamma,
              int K, int threads, std::vector<double>& slope) {
  std::vector<double> up(K, 0.0), down(K, 0.0);
  const PairKernel kernel{gauss, m, n, gamma};
  const int bands = (K + kTile - 1) / kTile;
  auto tileAt = [&](int band, int column) {
    return Tile{band * kTile, std::min(K, (band + 1) * kTile), column * kTile,
                std::min(K, (column + 1) * kTile)};
  };
  // Tiles of each band whose column sums are in, counted from the right.
  std::vector<std::atomic<int>> settled(bands);
  for (std::atomic<int>& s : settled) s.store(0, std::memory_order_relaxed);

  ChunkQueue queue(bands);
  runParallel(std::min(threads, bands), [&](const Worker& worker) {
    // The tiles computed whose column sums wait: a ring of kAhead, oldest
    // at `head`.
    std::unique_ptr<TileValues[]> waiting(new TileValues[kAhead]);
    int column[kAhead];
    for (int band; queue.next(worker, band);) {
      int head = 0, count = 0;
      auto ready = [&] {
        return band == 0 || settled[band - 1].load(std::memory_order_acquire) >=
                                bands - column[head];
      };
      auto settleOldest = [&] {
        kernel.columnSums(tileAt(band, column[head]), waiting[head].data(),
                          down.data());
        settled[band].store(bands - column[head], std::memory_order_release);
        head = (head + 1) % kAhead;
        --count;
      };
      for (int c = bands - 1; c >= band; --c) {
        worker.poll();
        if (count == kAhead) {
          if (!worker.waitFor(ready)) return;
          settleOldest();
        }
        const int slot = (head + count) % kAhead;
        const Tile t = tileAt(band, c);
        kernel.rowSums(t, waiting[slot].data(), up.data());
        column[slot] = c;
        ++count;
        while (count > 0 && ready()) settleOldest();
      }
      while (count > 0) {
        if (!worker.waitFor(ready)) return;
        settleOldest();
      }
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
      bool finite = true;
      for (int k = 0; k < K; ++k) {
        slope[k] = up[k] * std::exp(gamma * m[k]) -
                   std::exp(-gamma * m[k]) * down[k];
        finite = finite && std::isfinite(slope[k]);
      }
      // exp(g m) leaves the doubles once g |m| passes about 709; the sums
      // over neighbours then take one factor of at most 1 per step.
      if (!finite) {
        std::vector<double> below, above;
        laplaceSums(m, n, gamma, K, below, above);
        for (int k = 0; k < K; ++k) slope[k] = above[k] - below[k];
      }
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

void laplaceSums(const double* m, const double* n, double gamma, int K,
                 std::vector<double>& below, std::vector<double>& above) {
  below.assign(K > 0 ? K : 0, 0.0);
  above.assign(K > 0 ? K : 0, 0.0);
  for (int k = 1; k < K; ++k)
    below[k] = std::exp(-gamma * (m[k] - m[k - 1])) * (below[k - 1] + n[k - 1]);
  for (int k = K - 2; k >= 0; --k)
    above[k] = std::exp(-gamma * (m[k + 1] - m[k])) * (above[k + 1] + n[k + 1]);
}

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
