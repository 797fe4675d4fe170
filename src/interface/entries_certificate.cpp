// pathCertificate: how far a path object is from solving its problem, at
// given levels or over the whole path (see certificate/certificate.h).
#include <algorithm>
#include <cstddef>
#include <vector>

#include "certificate/certificate.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/path_input.h"
#include "interface/result.h"
#include "parallel/parallel.h"
#include "weights/matrix.h"
#include "weights/weights.h"

namespace {

// The weights of every pair, row-major, each pair's from its lower position
// (the upper triangle) and a zero diagonal.
void denseWeights(kelto::Scheme scheme, kelto::WeightInputs in, const double* sizes,
                  int threads, std::vector<double>& weights) {
  in.threads = threads;
  kelto::calculateWeights(scheme, in, sizes, weights);
  // The upper triangle is read by no row's writes: rows are shared out over
  // the threads.
  const std::size_t k = static_cast<std::size_t>(in.K);
  // The division rounds up so that a last, partial block of rows still gets a chunk: k = 130 gives
  // (130 + 63) / 64 = 3 chunks, the third covering rows 128 and 129 because the row loop stops at
  // min(k, j0 + kRows).
  constexpr std::size_t kRows = 64;
  kelto::forEachChunk(threads, static_cast<int>((k + kRows - 1) / kRows),
                      [&](int chunk, const kelto::Worker&) {
                        const std::size_t j0 = static_cast<std::size_t>(chunk) * kRows;
                        for (std::size_t j = j0; j < std::min(k, j0 + kRows); ++j) {
                          // Row j writes only columns 0 to j and reads only entries above the
                          // diagonal. With k = 3, row 2 writes positions 6, 7 and 8 and reads 2
                          // and 5. The indices are size_t because j * k passes the int range once
                          // k exceeds 46341.
                          weights[j * k + j] = 0;
                          for (std::size_t i = 0; i < j; ++i)
                            weights[j * k + i] = weights[i * k + j];
                        }
                      });
}

}  // namespace

// Returns one of two shapes: a numeric vector parallel to `levels`, or, when `levels` is NULL, a
// named list describing the whole path.
SEXP pathCertificate(SEXP path, SEXP levels, SEXP means, SEXP sizes,
                     SEXP variances, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const kelto::RealVector m = kelto::asRealVector(means, shield);
    const kelto::RealVector n = kelto::asRealVector(sizes, shield);
    const kelto::RealVector v = kelto::asRealVector(variances, shield);
    const kelto::OptionList opts(options, shield);
    const kelto::Scheme scheme = kelto::parseScheme(opts.getString("weights"));
    const double gamma = opts.getDouble("gamma");
    const kelto::RealMatrix W = opts.getMatrix("W");
    const int K = p.K;
    // The path object sets K. The lengths are compared with it here because the problem below
    // carries bare pointers and a single K, with no length for each array.
    kelto::requireLength(m.size, K, "means");
    kelto::requireSchemeInputs(scheme, K, n.size, v.size, W);

    const int threads = kelto::threadCount(opts);
    std::vector<double> weights;
    // The checked "personal" matrix already is the dense weights: no copy.
    const bool ownWeights = scheme == kelto::Scheme::Personal && W.nrow == K &&
                            kelto::isOwnTranspose(W.data, K);
    // `weights` stays empty when W itself serves. R stores a matrix by column, so only one equal
    // to its transpose can be read by row unchanged.
    if (!ownWeights) denseWeights(scheme, kelto::weightInputs(m, v, gamma, W),
                                  n.data, threads, weights);

    // The problem borrows all its arrays, so `weights` and the shielded R vectors must outlive
    // every use of it.
    kelto::FusedProblem problem;
    problem.K = K;
    problem.means = m.data;
    problem.sizes = n.data;
    problem.weights = ownWeights ? W.data : weights.data();

    if (levels != R_NilValue) {
      const kelto::RealVector lv = kelto::asRealVector(levels, shield);
      const std::vector<double> r =
          kelto::levelViolations(problem, p, lv.data, lv.size);
      SEXP out = kelto::allocReal(lv.size, shield);
      for (int j = 0; j < lv.size; ++j) REAL(out)[j] = r[static_cast<std::size_t>(j)];
      return out;
    }
    const kelto::PathCertificate c =
        kelto::certifyPath(problem, p, threads);
    // Each value is allocated under the shield, since a later R allocation may run the garbage
    // collector before the list holds the earlier ones.
    SEXP violation = kelto::allocReal(1, shield);
    REAL(violation)[0] = c.violation;
    SEXP level = kelto::allocReal(1, shield);
    REAL(level)[0] = c.level;
    SEXP node = kelto::allocInteger(1, shield);
    INTEGER(node)[0] = c.node;
    SEXP checks = kelto::allocInteger(1, shield);
    INTEGER(checks)[0] = c.checks;
    return kelto::makeList({{"violation", violation}, {"level", level},
                            {"node", node}, {"checks", checks}},
                           shield);
  });
}
