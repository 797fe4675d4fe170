/*
 * Builds the prediction data frame in two passes: a layout fixes the number of rows, the columns
 * are allocated at that length, and the fill writes into them through raw pointers. The caller's
 * Shield holds the columns and the finished frame.
 */
#include "interface/predictions.h"

#include <climits>

#include "host/failure.h"
#include "interface/result.h"

namespace kelto {

namespace {

// A column whose every entry the table's fill writes: not cleared first.
SEXP column(SEXPTYPE type, R_xlen_t n, Shield& shield) {
  return shield.keep(callR([&] { return Rf_allocVector(type, n); }));
}

}  // namespace

SEXP predictionFrame(const std::vector<PathRecord>& records,
                     const RealVector& levels, bool perMember, int threads,
                     Shield& shield) {
  const PredictionLayout layout =
      layPredictions(records, levels.data, levels.size, perMember, threads);
  // A data frame numbers its rows with ints.
  if (layout.rows() > static_cast<std::size_t>(INT_MAX))
    throw Failure("the prediction table would have more than 2^31 - 1 rows");
  const R_xlen_t rows = static_cast<R_xlen_t>(layout.rows());
  SEXP beta = column(REALSXP, rows, shield);
  SEXP lambda = column(REALSXP, rows, shield);
  SEXP slope = column(REALSXP, rows, shield);
  SEXP group = column(INTSXP, rows, shield);
  // Member rows name a single group, so no second group column is allocated and out.lastGroup is
  // not set.
  SEXP lastGroup = perMember ? R_NilValue : column(INTSXP, rows, shield);
  PredictionColumns out;
  out.beta = REAL(beta);
  out.lambda = REAL(lambda);
  out.slope = REAL(slope);
  out.group = INTEGER(group);
  if (!perMember) out.lastGroup = INTEGER(lastGroup);
  // Records and levels must be the ones the layout was made from, since the columns have exactly
  // the length it gave.
  fillPredictions(records, layout, levels.data, out, threads);
  // The same integer column is named "class" for member rows and "idown" otherwise, where it pairs
  // with "iup".
  if (perMember) {
    return makeDataFrame({{"beta", beta},
                          {"lambda", lambda},
                          {"slope", slope},
                          {"class", group}},
                         rows, shield);
  }
  return makeDataFrame({{"beta", beta},
                        {"lambda", lambda},
                        {"slope", slope},
                        {"idown", group},
                        {"iup", lastGroup}},
                       rows, shield);
}

}  // namespace kelto
