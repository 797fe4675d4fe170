/*
 * Walks a square matrix's pairs in tiles and hands both mirrored entries to a visitor, which ends
 * the walk by returning false; the two checks supply different visitors.
 */
#include "weights/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/host.h"

namespace kelto {

namespace {

constexpr int kTile = 64;

// Calls visit(W[k, l], W[l, k]) for every pair k > l, tile by tile, until it
// returns false; returns whether it never did.
template <class Visit>
bool eachPair(const double* W, int K, Visit visit) {
  const std::size_t ld = static_cast<std::size_t>(K);
  for (int l0 = 0; l0 < K; l0 += kTile) {
    pollInterrupt();
    const int l1 = std::min(K, l0 + kTile);
    for (int k0 = l0; k0 < K; k0 += kTile) {
      const int k1 = std::min(K, k0 + kTile);
      for (int l = l0; l < l1; ++l) {
        const double* column = W + static_cast<std::size_t>(l) * ld;
        // Starting at l + 1 skips the diagonal and the mirrored half: with k0 = 64, column 70
        // starts at row 71.
        for (int k = std::max(k0, l + 1); k < k1; ++k)
          if (!visit(column[k], W[static_cast<std::size_t>(k) * ld + l]))
            return false;
      }
    }
  }
  return true;
}

// -0.0 passes, as it compares equal to 0; NaN and infinities fail.
bool valid(double w) { return std::isfinite(w) && w >= 0; }

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

MatrixFault matrixFault(const double* W, int K) {
  bool asymmetric = false;
  const bool allValid = eachPair(W, K, [&](double below, double above) {
    if (!valid(below) || !valid(above)) return false;
    // The walk goes on after a mismatch, because an invalid entry further on outranks it.
    asymmetric = asymmetric || below != above;
    return true;
  });
  if (!allValid) return MatrixFault::Invalid;
  return asymmetric ? MatrixFault::Asymmetric : MatrixFault::None;
}

bool isOwnTranspose(const double* W, int K) {
  const std::size_t ld = static_cast<std::size_t>(K);
  // eachPair leaves out the diagonal, so it is tested here; -0.0 fails by its sign bit.
  for (int k = 0; k < K; ++k)
    if (!sameBits(W[static_cast<std::size_t>(k) * (ld + 1)], 0.0)) return false;
  return eachPair(W, K, [](double below, double above) {
    return sameBits(below, above);
  });
}

}  // namespace kelto
