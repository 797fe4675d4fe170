/*
 * Flattens the records reached from the final clusters into one table and hands it to the shared
 * scorer, which adds to `err` without clearing it.
 */
#include "cv/error_cv_ws.h"

#include "evaluation/levels.h"
#include "general/table_ws.h"

namespace kelto {

void error_cv_ws(const std::vector<withsplit::Group*>& finals,
                 const double* lambdas, int L, const double* testMeans,
                 const double* testSizes, double* err, int threads) {
  addTestErrors(pathRecordsWS(finals), lambdas, L, testMeans, testSizes, err,
                threads);
}

}  // namespace kelto
