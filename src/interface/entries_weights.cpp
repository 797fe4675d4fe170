// groupTotals: every group's total weight under a scheme, for the R layer's
// check of the rounding that cluster slopes carry. An internal routine;
// everything it reads is checked first.
#include <string>

#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/result.h"
#include "weights/totals.h"

SEXP groupTotals(SEXP means, SEXP variances, SEXP sizes, SEXP opts) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::OptionList options(opts, shield);
    const kelto::Scheme scheme = kelto::parseScheme(options.getString("weights"));
    const double gamma = options.getDouble("gamma");
    const kelto::RealMatrix W = options.getMatrix("W");
    const kelto::RealVector m = kelto::asRealVector(means, shield);
    const kelto::RealVector v = kelto::asRealVector(variances, shield);
    const kelto::RealVector n = kelto::asRealVector(sizes, shield);
    const int K = m.size;
    kelto::requireSchemeInputs(scheme, K, n.size, v.size, W);
    kelto::requireFinite(m.data, K, "means");
    kelto::requireSizes(n.data, K);
    kelto::requireSchemeValues(scheme, K, gamma, v.data, W);
    const kelto::WeightInputs in = kelto::weightInputs(m, v, gamma, W);
    return kelto::copyReal(kelto::groupTotals(scheme, in, n.data), shield);
  });
}
