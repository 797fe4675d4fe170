// Checks that every fit makes, each in one pass over its numbers instead of
// a vector of logicals per test: the values of the group summaries that
// kelto_stats() takes, the user's matrix of "personal" weights (with no copy
// of it), and the bounds that clear a path of fusion levels below the
// smallest double.
#include <algorithm>
#include <cmath>
#include <limits>

#include "interface/entries.h"
#include "host/failure.h"
#include "interface/guard.h"
#include "interface/path_input.h"
#include "weights/matrix.h"

namespace {

// What is.numeric() says of a vector without a class, which is what
// as.vector() leaves.
bool isNumber(SEXP x) {
  return (TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP) &&
         !Rf_inherits(x, "factor");
}

bool allFinite(SEXP x) {
  const R_xlen_t n = XLENGTH(x);
  if (TYPEOF(x) == INTSXP) {
    const int* v = INTEGER_RO(x);
    for (R_xlen_t i = 0; i < n; ++i)
      if (v[i] == NA_INTEGER) return false;
    return true;
  }
  const double* v = REAL_RO(x);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Finite whole numbers of at least 1.
bool allCounts(SEXP x) {
  const R_xlen_t n = XLENGTH(x);
  if (TYPEOF(x) == INTSXP) {
    const int* v = INTEGER_RO(x);
    for (R_xlen_t i = 0; i < n; ++i)
      if (v[i] == NA_INTEGER || v[i] < 1) return false;
    return true;
  }
  const double* v = REAL_RO(x);
  for (R_xlen_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i]) || v[i] < 1 || v[i] != std::floor(v[i]))
      return false;
  return true;
}

// The total of counts, added in long double as sum() adds doubles.
long double total(SEXP x) {
  const R_xlen_t n = XLENGTH(x);
  long double sum = 0;
  if (TYPEOF(x) == INTSXP) {
    const int* v = INTEGER_RO(x);
    for (R_xlen_t i = 0; i < n; ++i) sum += v[i];
  } else {
    const double* v = REAL_RO(x);
    for (R_xlen_t i = 0; i < n; ++i) sum += v[i];
  }
  return sum;
}

const char* firstFault(SEXP means, SEXP sizes) {
  if (!isNumber(means) || XLENGTH(means) < 1) return "means";
  if (!allFinite(means)) return "meansFinite";
  if (!isNumber(sizes) || XLENGTH(sizes) != XLENGTH(means)) return "sizes";
  if (!allCounts(sizes)) return "sizesWhole";
  if (total(sizes) > std::numeric_limits<int>::max()) return "sizesTotal";
  return nullptr;
}

}  // namespace

SEXP summaryFault(SEXP means, SEXP sizes) {
  return kelto::runEntry([&]() -> SEXP {
    const char* fault = firstFault(means, sizes);
    if (fault == nullptr) return R_NilValue;
    return kelto::callR([&] { return Rf_mkString(fault); });
  });
}

SEXP weightMatrixFault(SEXP W) {
  return kelto::runEntry([&]() -> SEXP {
    if (TYPEOF(W) != REALSXP || !Rf_isMatrix(W) || Rf_nrows(W) != Rf_ncols(W))
      throw kelto::Failure("weight matrix check: W must be a square matrix of doubles");
    const kelto::MatrixFault fault = kelto::matrixFault(REAL_RO(W), Rf_nrows(W));
    if (fault == kelto::MatrixFault::None) return R_NilValue;
    return kelto::callR([&] {
      return Rf_mkString(fault == kelto::MatrixFault::Invalid ? "invalid" : "asymmetric");
    });
  });
}

kelto::LevelBounds kelto::levelBounds(const double* m, R_xlen_t K,
                                     const double* s, R_xlen_t nodes) {
  const double inf = std::numeric_limits<double>::infinity();
  LevelBounds bounds{inf, inf, -inf};
  for (R_xlen_t i = 1; i < K; ++i) {
    const double d = m[i] - m[i - 1];
    bounds.gap = std::min(bounds.gap, d);
    if (d > 0) bounds.positive = std::min(bounds.positive, d);
  }
  // As max() of R: a slope that is no number makes the bound none.
  for (R_xlen_t i = 0; i < nodes; ++i) {
    if (std::isnan(s[i])) {
      bounds.steep = s[i];
      break;
    }
    bounds.steep = std::max(bounds.steep, std::fabs(s[i]));
  }
  return bounds;
}

SEXP levelBounds(SEXP means, SEXP slopes) {
  return kelto::runEntry([&]() -> SEXP {
    if (TYPEOF(means) != REALSXP || TYPEOF(slopes) != REALSXP)
      throw kelto::Failure("level bounds: means and slopes must be doubles");
    const kelto::LevelBounds bounds = kelto::levelBounds(
        REAL_RO(means), XLENGTH(means), REAL_RO(slopes), XLENGTH(slopes));
    SEXP out = kelto::callR([&] { return Rf_allocVector(REALSXP, 3); });
    REAL(out)[0] = bounds.gap;
    REAL(out)[1] = bounds.positive;
    REAL(out)[2] = bounds.steep;
    return out;
  });
}
