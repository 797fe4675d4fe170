// The pulls on a cluster's members that the certificate's checks pass: the
// data's and those of the groups outside the cluster, and how they are
// kept from check to check.
#pragma once

#include <cstddef>
#include <vector>

#include "certificate/certificate.h"

namespace kelto {

// The side of a group at v about the coefficient beta: +1 below it, -1
// above, 0 at it (or NaN).
inline signed char sideOf(double beta, double v) {
  return static_cast<signed char>((beta > v) - (beta < v));
}

// The sides of all groups, at `values` (K of them), about beta.
void sidesAbout(double beta, const double* values, int K, signed char* out);

// The pull from outside, per unit of lambda, on group k, the others on the
// sides `g` of its coefficient. The groups at it (inside its cluster, or
// tied with it) pull neither way; the weights are finite, so a side of 0
// drops them.
double outsidePull(const FusedProblem& p, int k, const signed char* g);

// The pull on member k of a cluster at level lambda, its coefficient at
// beta, the pull from outside per unit of lambda being `outside`; and its
// change per unit of lambda, the coefficient moving with `slope`.
inline double pullOn(const FusedProblem& p, int k, double outside, double lambda,
                     double beta) {
  return p.sizes[k] * (p.means[k] - beta) - lambda * outside;
}
inline double rateOn(const FusedProblem& p, int k, double outside, double slope) {
  return -p.sizes[k] * slope - outside;
}

// The pulls on a cluster's members at level lambda, its coefficient at
// beta, given the pull from outside per unit of lambda (`outside`, aligned
// with `members`).
void pullsAt(const FusedProblem& p, const std::vector<int>& members,
             const std::vector<double>& outside, double lambda, double beta,
             std::vector<double>& out);

// Their change per unit of lambda, the coefficient moving with `slope`.
void pullRates(const FusedProblem& p, const std::vector<int>& members,
               const std::vector<double>& outside, double slope,
               std::vector<double>& out);

// The pulls from outside on every group, kept from check to check: from one
// cluster of a group to the next, only the few groups that changed sides
// about it change its pull. A group's pull is a compensated sum, so that
// its rounding does not grow with the number of changes. K x K sides. Calls
// for different groups may run at once.
class KeptPulls {
 public:
  explicit KeptPulls(const FusedProblem& p);

  // The pull on group k, the others on the sides `g` of its coefficient.
  double pull(int k, const signed char* g);

  // The same for a group seen before, whose sides have changed at most at
  // the n groups `groups`, to `to` (aligned with them).
  double pullAfter(int k, const int* groups, const signed char* to, std::size_t n);

 private:
  const FusedProblem& p_;
  std::size_t K_;
  std::vector<signed char> sides_;
  std::vector<char> seen_;
  std::vector<double> sum_, carry_;
};

}  // namespace kelto
