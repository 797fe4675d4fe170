#include "cv/error_cv.h"

#include <vector>

#include "evaluation/levels.h"
#include "nosplit/table.h"

namespace kelto {

void error_cv(const nosplit::FusionTree& tree, const double* levels, int L,
              const double* testMeans, const int* testSizes, double* err,
              int threads) {
  // A size times a square is the same double whether the size was an int
  // or its exact double.
  const int K = nosplit::groupCount(tree);
  std::vector<double> sizes(testSizes, testSizes + K);
  addTestErrors(nosplit::pathRecords(tree), levels, L, testMeans,
                sizes.data(), err, threads);
}

}  // namespace kelto
