// placeholder: filled in by the subsystem's developer
#include "interface/entries.h"
#include "interface/options.h"

SEXP withSplit(SEXP, SEXP, SEXP, SEXP) {
  return kelto::runEntry([&]() -> SEXP { throw kelto::Failure("withSplit is not built yet"); });
}
SEXP Splitcv(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) {
  return kelto::runEntry([&]() -> SEXP { throw kelto::Failure("Splitcv is not built yet"); });
}
