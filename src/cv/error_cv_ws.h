// Test error of a finished general path at every listed level.
#pragma once

#include <vector>

#include "general/group.h"

namespace kelto {

// Adds, for every level of `lambdas` (increasing), the test size times the
// squared difference between the fitted coefficient and the test mean, over
// the groups of the records reached from each final cluster in turn, into
// err[0 .. L-1]. A record is in force from its own level (included) to its
// parent's (excluded); a final cluster from its level upwards, with its beta
// as the fit. The levels are shared out over `threads` threads; every entry
// of err gets the same value at any thread count.
void error_cv_ws(const std::vector<withsplit::Group*>& finals,
                 const double* lambdas, int L, const double* testMeans,
                 const double* testSizes, double* err, int threads);

}  // namespace kelto
