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
#include "weights/weights.h"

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
    kelto::requireLength(m.size, K, "means");
    kelto::requireSchemeInputs(scheme, K, n.size, v.size, W);

    const int threads = kelto::threadCount(opts);
    kelto::WeightInputs in = kelto::weightInputs(m, v, gamma, W);
    in.threads = threads;
    std::vector<double> weights;
    kelto::calculateWeights(scheme, in, n.data, weights);
    // A pair's weight is the one of its lower position (the upper triangle),
    // which no row's writes touch: rows are shared out over the threads.
    const std::size_t k = static_cast<std::size_t>(K);
    constexpr std::size_t kRows = 64;
    kelto::forEachChunk(threads, static_cast<int>((k + kRows - 1) / kRows),
                        [&](int chunk, const kelto::Worker&) {
                          const std::size_t j0 = static_cast<std::size_t>(chunk) * kRows;
                          for (std::size_t j = j0; j < std::min(k, j0 + kRows); ++j) {
                            weights[j * k + j] = 0;
                            for (std::size_t i = 0; i < j; ++i)
                              weights[j * k + i] = weights[i * k + j];
                          }
                        });

    kelto::FusedProblem problem;
    problem.K = K;
    problem.means = m.data;
    problem.sizes = n.data;
    problem.weights = weights.data();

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
