// The summaries of grouped observations that a path is fitted to.
#pragma once

#include <cstddef>

namespace kelto {

// Size, mean and variance of the groups 1..K of the n observations x with
// group codes g (each in 1..K). The means and variances take a second pass
// over the deviations from the first means, so that they are as close to
// exact as sums allow; every sum adds its terms in the order of the
// observations. A group without observations gets size 0, a NaN mean and
// variance 0; a group of one observation variance 0.
void groupMoments(const double* x, const int* g, std::size_t n, int K,
                  int* size, double* mean, double* variance);

// The positions 1..n of x in increasing order, equal values (and NaNs,
// which come last) in the order they are given: R's order(x).
void increasingOrder(const double* x, int n, int* order);

}  // namespace kelto
