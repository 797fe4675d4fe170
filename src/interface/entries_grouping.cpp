// groupMixture: the mixture of atoms fitted to the groups from given
// starting atoms, for the R layer's choice of a grouping.
#include <vector>

#include "grouping/mixture.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/result.h"

// `noise` holds sigma^2, the within-group sum of squares and its degrees of
// freedom, and whether sigma^2 is fitted (1) or given (0); `control` the
// largest number of EM passes, the relative tolerance and the pseudo-groups
// of every atom's share.
SEXP groupMixture(SEXP means, SEXP sizes, SEXP atoms, SEXP noise,
                  SEXP control) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::RealVector m = kelto::asRealVector(means, shield);
    const kelto::RealVector n = kelto::asRealVector(sizes, shield);
    const kelto::RealVector a = kelto::asRealVector(atoms, shield);
    const kelto::RealVector s = kelto::asRealVector(noise, shield);
    const kelto::RealVector c = kelto::asRealVector(control, shield);
    kelto::requireLength(n.size, m.size, "sizes");
    if (s.size != 4) throw kelto::Failure("noise must hold 4 numbers");
    if (c.size != 3) throw kelto::Failure("control must hold 3 numbers");
    kelto::requireFinite(a.data, a.size, "atoms");
    kelto::MixtureData data;
    data.means = m.data;
    data.sizes = n.data;
    data.K = m.size;
    data.noise = s.data[0];
    data.withinSquares = s.data[1];
    data.withinDf = s.data[2];
    data.estimateNoise = s.data[3] != 0;
    data.sharePrior = c.data[2];
    const kelto::MixtureFit fit = kelto::fitMixture(
        data, std::vector<double>(a.data, a.data + a.size),
        static_cast<int>(c.data[0]), c.data[1]);
    std::vector<int> assignment(fit.assignment);
    for (int& j : assignment) ++j;
    return kelto::makeList(
        {{"atoms", kelto::copyReal(fit.atoms, shield)},
         {"shares", kelto::copyReal(fit.shares, shield)},
         {"assignment", kelto::copyInteger(assignment, shield)},
         {"noise", kelto::copyReal({fit.noise}, shield)},
         {"logLik", kelto::copyReal({fit.logLik}, shield)},
         {"entropy", kelto::copyReal({fit.entropy}, shield)},
         {"iterations", kelto::copyInteger({fit.iterations}, shield)}},
        shield);
  });
}
