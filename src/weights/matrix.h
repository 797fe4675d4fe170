// What the engine assumes of a user's K x K matrix of pair weights
// (column-major, K rows), checked in one pass over its pairs, a tile at a
// time so that a row and its column are both read from cache.
#pragma once

namespace kelto {

enum class MatrixFault {
  None,
  // An entry off the diagonal that is not a finite non-negative number.
  Invalid,
  // W[k, l] != W[l, k] for some k != l.
  Asymmetric
};

// The first fault of W, the diagonal left out: an invalid entry anywhere
// comes before an asymmetry.
MatrixFault matrixFault(const double* W, int K);

// Whether W is its own transpose bit for bit, with +0 on the diagonal: then
// its column-major layout is also its row-major one, the dense pair weights
// that the certificate reads.
bool isOwnTranspose(const double* W, int K);

}  // namespace kelto
