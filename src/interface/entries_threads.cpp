// engineCores: what the R layer's default thread count starts from.
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/result.h"
#include "parallel/parallel.h"

SEXP engineCores() {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    SEXP out = kelto::allocInteger(1, shield);
    INTEGER(out)[0] = kelto::availableCores();
    return out;
  });
}
