// Test error of a finished general path at every listed level.
#pragma once

#include "general/group.h"

namespace kelto {

// Adds, for every level of `lambdas` (increasing), the test size times the
// squared difference between the fitted coefficient and the test mean, over
// the groups of the records reached from `final`, into err[0 .. L-1]. A
// record is in force from its own level (included) to its parent's
// (excluded); `final` from its level upwards. Calling it once per final
// cluster of a path that ended with several scores every group.
void error_cv_ws(withsplit::Group* final, const double* lambdas, int L,
                 const double* testMeans, const double* testSizes,
                 double* err);

// The contributions of one record that has a parent.
void updateError_ws(double* err, const double* testMeans,
                    const double* testSizes, const double* lambdas, int L,
                    withsplit::Group* parent, withsplit::Group* node);

}  // namespace kelto
