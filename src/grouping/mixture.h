// A finite mixture of point masses ("atoms") observed with known noise: group
// k's mean m_k is drawn from atom j with probability share_j and observed
// with variance v_k (the within-group variance over the group's size). The
// fit is the maximum-likelihood one that EM reaches from given atoms.
#pragma once

#include <vector>

namespace kelto {

struct MixtureFit {
  std::vector<double> atoms;   // the atoms left, in increasing order
  std::vector<double> shares;  // their mixing shares, summing to 1
  std::vector<int> assignment; // each group's most probable atom (0-based)
  double logLik = 0;           // Gaussian log-likelihood of the means
  double entropy = 0;          // of the groups' posterior memberships
  int iterations = 0;
};

// EM from `atoms` (any order) until the log-likelihood gains less than
// `tolerance` times its size, or `maxIterations` passes. An atom whose
// expected number of groups falls below 1e-8 is dropped. Each pass takes
// O(K L) time and no K x L storage.
MixtureFit fitMixture(const double* means, const double* variances, int K,
                      std::vector<double> atoms, int maxIterations,
                      double tolerance);

}  // namespace kelto
