// The weights as the R layer reads them: each group's total weight, the
// weights between clusters of groups, and rows of the weight matrix. Both are written with pairWeight, the one
// definition of a pair's weight.
#pragma once

#include <vector>

#include "weights/weights.h"

namespace kelto {

// K double sizes; means in increasing order. "laplace" takes two running
// sums (O(K)), every other scheme the pairs one by one.
// Each group's total weight, sum over l != k of w_kl: the size of the pulls
// that cancel inside any cluster the group joins, and so the scale of the
// rounding its cluster's slope carries.
// Rows go to up to in.threads threads; each row's sum keeps its order, so
// the totals do not depend on their number.
std::vector<double> groupTotals(Scheme scheme, const WeightInputs& in,
                                const double* sizes);

// The weights between J clusters of the groups (cluster[k] in 0 .. J - 1
// for group k): W_CD, the sum of w_kl over k in C and l in D, into
// out[C + J * D] (J x J, symmetric, zero diagonal). Pairs of unbounded
// weight (ties) count 0: they lie inside one cluster. Clusters go to up to
// in.threads threads; every sum keeps its order.
void clusterWeights(Scheme scheme, const WeightInputs& in, const double* sizes,
                    const int* cluster, int J, double* out);

// w_kl for the groups k = rows[r] (0-based, R of them) against every group
// l, into out[r + R * l] (column-major, R x K); 0 where l == k.
void weightRows(Scheme scheme, const WeightInputs& in, const double* sizes,
                const int* rows, int R, double* out);

}  // namespace kelto
