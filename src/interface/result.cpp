/*
 * Allocates and fills the R vectors, named lists and data frames handed back to R. Allocation runs
 * inside callR, so an R jump becomes an exception, and the new object goes into the caller's
 * Shield before anything else is allocated. The list and frame builders take their names from
 * nameChar, whose table lasts for the session.
 */
#include "interface/result.h"

#include <algorithm>
#include <cstring>

namespace kelto {

SEXP nameChar(const char* name) {
  // Pointers to literals, each checked against its text, so that a name
  // built at run time in a reused buffer never takes another's place.
  static const char* keys[128];
  static SEXP chars[128];
  static int count = 0;
  // The pointer test comes first, so texts are compared only on an address match. Equal texts at
  // two addresses take two slots.
  for (int i = 0; i < count; ++i)
    if (keys[i] == name && std::strcmp(CHAR(chars[i]), name) == 0)
      return chars[i];
  SEXP made = Rf_mkChar(name);
  if (count < 128) {
    // The collector does not scan a static array, so the string must be preserved before the table
    // can rely on it.
    R_PreserveObject(made);
    keys[count] = name;
    chars[count] = made;
    ++count;
  }
  // Once all 128 slots are taken, a new name is still returned correctly but not preserved, so
  // callers store it in a protected vector at once.
  return made;
}

SEXP constantStrings(const std::vector<const char*>& texts) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(texts.size())));
  for (std::size_t i = 0; i < texts.size(); ++i)
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i), nameChar(texts[i]));
  R_PreserveObject(out);
  // One vector is shared as an attribute by many objects; changing it in place would alter them
  // all.
  MARK_NOT_MUTABLE(out);
  UNPROTECT(1);
  return out;
}

SEXP allocReal(R_xlen_t n, Shield& shield) {
  SEXP x = shield.keep(callR([&] { return Rf_allocVector(REALSXP, n); }));
  // Rf_allocVector leaves numeric contents unset.
  if (n > 0) std::memset(REAL(x), 0, sizeof(double) * n);
  return x;
}

SEXP allocInteger(R_xlen_t n, Shield& shield) {
  SEXP x = shield.keep(callR([&] { return Rf_allocVector(INTSXP, n); }));
  if (n > 0) std::memset(INTEGER(x), 0, sizeof(int) * n);
  return x;
}

SEXP copyReal(const std::vector<double>& values, Shield& shield) {
  SEXP x = shield.keep(callR([&] {
    return Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size()));
  }));
  // The copy cannot jump, so it runs outside callR.
  std::copy(values.begin(), values.end(), REAL(x));
  return x;
}

SEXP copyInteger(const std::vector<int>& values, Shield& shield) {
  SEXP x = shield.keep(callR([&] {
    return Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size()));
  }));
  std::copy(values.begin(), values.end(), INTEGER(x));
  return x;
}

SEXP makeDataFrame(const std::vector<Column>& columns, R_xlen_t nrow,
                   Shield& shield) {
  const Column* cols = columns.data();
  R_xlen_t ncol = static_cast<R_xlen_t>(columns.size());
  return shield.keep(callR([&] {
    SEXP frame = PROTECT(Rf_allocVector(VECSXP, ncol));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, ncol));
    for (R_xlen_t i = 0; i < ncol; ++i) {
      // The values must already be protected by the caller, because the allocations above may
      // trigger a collection.
      SET_VECTOR_ELT(frame, i, cols[i].values);
      SET_STRING_ELT(names, i, nameChar(cols[i].name));
    }
    Rf_setAttrib(frame, R_NamesSymbol, names);
    static SEXP frameClass = nullptr;  // made on first use
    if (!frameClass) frameClass = constantStrings({"data.frame"});
    Rf_setAttrib(frame, R_ClassSymbol, frameClass);
    // Compact row names 1..nrow: c(NA_integer_, -nrow); none for no rows.
    SEXP rowNames;
    if (nrow > 0) {
      rowNames = PROTECT(Rf_allocVector(INTSXP, 2));
      INTEGER(rowNames)[0] = NA_INTEGER;
      // The count must fit an int: 3 rows give NA and -3.
      INTEGER(rowNames)[1] = -static_cast<int>(nrow);
    } else {
      rowNames = PROTECT(Rf_allocVector(INTSXP, 0));
    }
    Rf_setAttrib(frame, R_RowNamesSymbol, rowNames);
    // Either branch protected one rowNames, so the count is three both ways.
    UNPROTECT(3);
    return frame;
  }));
}

SEXP makeList(const std::vector<Column>& elements, Shield& shield) {
  const Column* el = elements.data();
  R_xlen_t n = static_cast<R_xlen_t>(elements.size());
  return shield.keep(callR([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
      SET_VECTOR_ELT(out, i, el[i].values);
      SET_STRING_ELT(names, i, nameChar(el[i].name));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  }));
}

SEXP makePathResult(SEXP res, SEXP pred, Shield& shield) {
  return makeList({{"res", res}, {"pred", pred}}, shield);
}

SEXP makePathResult(SEXP res, SEXP pred, SEXP nodes, Shield& shield) {
  return makeList({{"res", res}, {"pred", pred}, {"nodes", nodes}}, shield);
}

SEXP integerZero(Shield& shield) {
  return shield.keep(callR([&] { return Rf_ScalarInteger(0); }));
}

}  // namespace kelto
