// groupTotals, clusterWeights and weightRows: every group's total weight
// under a scheme (for the R layer's check of the rounding that cluster
// slopes carry), the weights between clusters of groups (for a path
// restarted with its clusters as groups) and rows of its weight matrix
// (where the R layer needs the weights as a matrix). Internal routines; everything they read is checked first.
#include <algorithm>
#include <string>
#include <vector>

#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/result.h"
#include "weights/totals.h"

namespace {

// What the three weight entries share. The sizes stay outside the weight inputs because the weight
// routines take them as a separate argument. The R data is read under the caller's Shield, so a
// SchemeProblem must not outlive it.
struct SchemeProblem {
  kelto::Scheme scheme;
  kelto::RealVector means, variances, sizes;
  kelto::RealMatrix W;
  kelto::WeightInputs in;
};

SchemeProblem readProblem(SEXP means, SEXP variances, SEXP sizes, SEXP opts,
                          kelto::Shield& shield) {
  const kelto::OptionList options(opts, shield);
  SchemeProblem p;
  p.scheme = kelto::parseScheme(options.getString("weights"));
  const double gamma = options.getDouble("gamma");
  p.W = options.getMatrix("W");
  p.means = kelto::asRealVector(means, shield);
  p.variances = kelto::asRealVector(variances, shield);
  p.sizes = kelto::asRealVector(sizes, shield);
  const int K = p.means.size;
  // Lengths are checked before values, since the value checks read K entries through bare
  // pointers, and weightInputs comes last so that it is built from checked data. Gamma is not kept
  // as a field: from here on it is reached only through the weight inputs.
  kelto::requireSchemeInputs(p.scheme, K, p.sizes.size, p.variances.size, p.W);
  kelto::requireFinite(p.means.data, K, "means");
  kelto::requireSizes(p.sizes.data, K);
  kelto::requireSchemeValues(p.scheme, K, gamma, p.variances.data, p.W);
  p.in = kelto::weightInputs(p.means, p.variances, gamma, p.W,
                             kelto::threadCount(options));
  return p;
}

// Indices 1..K read as 0-based.
std::vector<int> zeroBased(const kelto::IntVector& v, int K,
                           const char* message) {
  // Order and repeats are kept: with K = 3, the input 3, 1, 3 becomes 2, 0, 2, while 0 or 4 throws
  // the caller's message. An integer NA is refused as well, being the lowest int.
  std::vector<int> index(static_cast<std::size_t>(v.size));
  for (int i = 0; i < v.size; ++i) {
    if (v.data[i] < 1 || v.data[i] > K) throw kelto::Failure(message);
    index[static_cast<std::size_t>(i)] = v.data[i] - 1;
  }
  return index;
}

}  // namespace

SEXP groupTotals(SEXP means, SEXP variances, SEXP sizes, SEXP opts) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const SchemeProblem p = readProblem(means, variances, sizes, opts, shield);
    // The totals come back as a C++ vector that ends with this statement, so they are copied into
    // an R vector.
    return kelto::copyReal(kelto::groupTotals(p.scheme, p.in, p.sizes.data),
                           shield);
  });
}

SEXP clusterWeights(SEXP means, SEXP variances, SEXP sizes, SEXP opts,
                    SEXP cluster) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const SchemeProblem p = readProblem(means, variances, sizes, opts, shield);
    const kelto::IntVector c = kelto::asIntVector(cluster, shield);
    const int K = p.means.size;
    // The weight routine gets the cluster numbers as a bare pointer without a length, so there
    // must be exactly one for each group.
    if (c.size != K) throw kelto::Failure("cluster must have one entry a group");
    const std::vector<int> index =
        zeroBased(c, K, "clusters must be numbered 1..K");
    // J is the highest cluster number, not the count of distinct ones: clusters 1, 3, 3 give
    // indices 0, 2, 2 and J = 3, so the unused number 2 still has its row and column. The empty
    // case is split off because max_element then returns the end, which must not be dereferenced.
    // J cannot exceed K, as zeroBased bounds each entry.
    const int J = index.empty() ? 0 : 1 + *std::max_element(index.begin(),
                                                             index.end());
    // J is widened before squaring, since 50000 clusters already need 2500000000 cells, beyond an
    // int.
    SEXP out = kelto::allocReal(static_cast<R_xlen_t>(J) * J, shield);
    kelto::clusterWeights(p.scheme, p.in, p.sizes.data, index.data(), J,
                          REAL(out));
    return out;
  });
}

SEXP weightRows(SEXP means, SEXP variances, SEXP sizes, SEXP opts,
                SEXP rows) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const SchemeProblem p = readProblem(means, variances, sizes, opts, shield);
    const kelto::IntVector r = kelto::asIntVector(rows, shield);
    const std::vector<int> index =
        zeroBased(r, p.means.size, "rows must lie in 1..K");
    // Only the requested rows take memory: 10 rows of 20000 groups need 200000 doubles, where the
    // whole matrix would need 400000000. A row asked for twice takes its space twice, because the
    // size follows the request.
    SEXP out = kelto::allocReal(
        static_cast<R_xlen_t>(r.size) * p.means.size, shield);
    kelto::weightRows(p.scheme, p.in, p.sizes.data, index.data(), r.size,
                      REAL(out));
    return out;
  });
}
