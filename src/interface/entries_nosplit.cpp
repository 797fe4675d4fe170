// placeholder: filled in by the subsystem's developer
#include "interface/entries.h"
#include "interface/options.h"

SEXP noSplit(SEXP, SEXP, SEXP, SEXP) {
  return kelto::runEntry([&]() -> SEXP { throw kelto::Failure("noSplit is not built yet"); });
}
SEXP noSplitcv(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) {
  return kelto::runEntry([&]() -> SEXP { throw kelto::Failure("noSplitcv is not built yet"); });
}
