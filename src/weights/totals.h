// Each group's total weight, sum over l != k of w_kl: the size of the pulls
// that cancel inside any cluster the group joins, and so the scale of the
// rounding its cluster's slope carries.
#pragma once

#include <vector>

#include "weights/weights.h"

namespace kelto {

// K double sizes; means in increasing order. "laplace" takes two running
// sums (O(K)), every other scheme the pairs one by one.
std::vector<double> groupTotals(Scheme scheme, const WeightInputs& in,
                                const double* sizes);

}  // namespace kelto
