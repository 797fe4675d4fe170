// The value checks of the group summaries that kelto_stats() takes, made in
// one pass over the numbers instead of a vector of logicals per check.
#include <cmath>
#include <limits>

#include "interface/entries.h"
#include "interface/guard.h"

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
