// Building the R objects that the entries return.
//
// Every allocation goes through callR and is kept protected by the caller's
// Shield, so that a failed allocation unwinds the C++ stack like any other
// failure.
#pragma once

#include <Rinternals.h>

#include <vector>

#include "interface/guard.h"

namespace kelto {

// The CHARSXP of a name given as a string literal, made once and kept for
// the session: results carry the same few names on every call, and R's
// string cache hashes and compares each one anew. Call only from R's side
// of callR.
SEXP nameChar(const char* name);
// A character vector of literal texts that lives for the session and that
// R copies before any change: for attributes every result shares (class
// names, factor levels). Made on R's side of callR, once per call site.
SEXP constantStrings(const std::vector<const char*>& texts);

SEXP allocReal(R_xlen_t n, Shield& shield);    // zero-filled
SEXP allocInteger(R_xlen_t n, Shield& shield); // zero-filled
SEXP copyReal(const std::vector<double>& values, Shield& shield);
SEXP copyInteger(const std::vector<int>& values, Shield& shield);

struct Column {
  const char* name;
  SEXP values;
};

// A data frame of the given columns (all of length nrow), as as.data.frame
// makes it from a named list: class "data.frame", compact row names.
SEXP makeDataFrame(const std::vector<Column>& columns, R_xlen_t nrow,
                   Shield& shield);

// list(res = res, pred = pred); without a lambda list "pred" is the integer 0.
SEXP makePathResult(SEXP res, SEXP pred, Shield& shield);
// A named list of the given elements.
SEXP makeList(const std::vector<Column>& elements, Shield& shield);

// list(res = res, pred = pred, nodes = nodes).
SEXP makePathResult(SEXP res, SEXP pred, SEXP nodes, Shield& shield);
SEXP integerZero(Shield& shield);

}  // namespace kelto
