// Test error of a finished no-split path.
#pragma once

#include "nosplit/tree.h"

namespace kelto {

// Adds to err[l], for every listed level (expected in increasing order), the
// test error sum_k n_k (b_k(level) - m_k)^2 of the groups that have a fitted
// coefficient there. A node with a parent is in force on [lambda, parent's
// lambda); a root from its lambda upwards, with its beta as the fit. The test
// arrays need an entry for every group of the tree. The levels are shared
// out over `threads` threads; every entry of err gets the same value at any
// thread count.
void error_cv(const nosplit::FusionTree& tree, const double* levels, int L,
              const double* testMeans, const int* testSizes, double* err,
              int threads);

}  // namespace kelto
