// The optimality certificate of a path: how far its coefficients are from
// solving  min 1/2 sum_k n_k (m_k - b_k)^2 + lambda sum_{k<l} w_kl |b_k - b_l|.
//
// At a level, the groups with one coefficient form a cluster C. Member k
// feels the pull p_k = n_k (m_k - b_k) - lambda sum_{l not in C} w_kl
// sign(b_k - b_l) from outside; the coefficients are optimal exactly when
// in every cluster the internal pairs can pass these pulls between the
// members, pair kl carrying at most lambda w_kl either way (subgradients in
// [-1, 1]). The violation of a cluster is the largest amount by which the
// pull on a set of its members, or its opposite, exceeds what the pairs
// leaving the set can carry (for one group alone: |p_k|); found by a maximum
// flow and never understated.
//
// Violations are reported relative to the data's scale at the level,
// max_k n_k |m_k - mean| + lambda max_k sum_l w_kl.
#pragma once

#include <vector>

#include "path/values.h"

namespace kelto {

// The problem a path claims to solve: K groups in increasing order of
// their means, their sizes, and the dense symmetric K x K pair weights
// (row-major, zero diagonal).
struct FusedProblem {
  int K = 0;
  const double* means = nullptr;
  const double* sizes = nullptr;
  const double* weights = nullptr;
};

// The data's scale at level lambda.
double problemScale(const FusedProblem& problem, double lambda);

// The relative violation at each of `levels` (L values, any order).
std::vector<double> levelViolations(const FusedProblem& problem,
                                    const FlatPath& path, const double* levels,
                                    int L);

// The largest relative violation anywhere on the path, and where: every
// cluster is checked at the end of its life and at its start (a part of a
// split, or a cluster of several groups); between its start and its end a
// cluster's violation is a convex function of lambda (the largest of affine
// ones), so no level in between can do worse. A final cluster is checked in
// the limit of large lambda (its violation per unit of lambda), relative to
// max_k sum_l w_kl. Each check's violation is the shortfall of a flow within
// the capacities, mostly one inherited from the cluster's parts, a maximum
// flow where that one leaves more than rounding: never below the true one.
struct PathCertificate {
  double violation = 0;  // relative
  double level = 0;      // where it is largest (+Inf for a limit)
  int node = 0;          // 1-based node of the path, 0 for none
  int checks = 0;        // clusters checked
};
// The clusters' flows run on `threads` threads; the result is the same at
// any number.
PathCertificate certifyPath(const FusedProblem& problem, const FlatPath& path,
                            int threads = 1);

}  // namespace kelto
