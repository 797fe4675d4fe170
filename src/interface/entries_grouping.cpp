// groupMixture: the mixture of atoms fitted to the group means from given
// starting atoms, for the R layer's choice of a grouping.
#include <vector>

#include "grouping/mixture.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/result.h"

SEXP groupMixture(SEXP means, SEXP variances, SEXP atoms, SEXP control) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::RealVector m = kelto::asRealVector(means, shield);
    const kelto::RealVector v = kelto::asRealVector(variances, shield);
    const kelto::RealVector a = kelto::asRealVector(atoms, shield);
    const kelto::RealVector c = kelto::asRealVector(control, shield);
    kelto::requireLength(v.size, m.size, "variances");
    if (c.size != 2) throw kelto::Failure("control must hold 2 numbers");
    kelto::requireFinite(a.data, a.size, "atoms");
    const kelto::MixtureFit fit = kelto::fitMixture(
        m.data, v.data, m.size, std::vector<double>(a.data, a.data + a.size),
        static_cast<int>(c.data[0]), c.data[1]);
    std::vector<int> assignment(fit.assignment);
    for (int& j : assignment) ++j;
    return kelto::makeList(
        {{"atoms", kelto::copyReal(fit.atoms, shield)},
         {"shares", kelto::copyReal(fit.shares, shield)},
         {"assignment", kelto::copyInteger(assignment, shield)},
         {"logLik", kelto::copyReal({fit.logLik}, shield)},
         {"entropy", kelto::copyReal({fit.entropy}, shield)},
         {"iterations", kelto::copyInteger({fit.iterations}, shield)}},
        shield);
  });
}
