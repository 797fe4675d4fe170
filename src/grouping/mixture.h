// A finite mixture of point masses ("atoms") for the groups of a one-way
// layout: group k's true mean is atom j with probability share_j, and its n_k
// observations scatter around it with the noise variance sigma^2, so its
// mean m_k is the atom plus noise of variance sigma^2 / n_k. The fit is the
// maximum-likelihood one that EM reaches from given atoms.
#pragma once

#include <vector>

namespace kelto {

struct MixtureData {
  const double* means = nullptr;
  const double* sizes = nullptr;
  int K = 0;
  // The sum of squares of the observations about their group means and its
  // degrees of freedom N - K: with `estimateNoise` sigma^2 is fitted with
  // the atoms, from these and the spread of the means about their atoms;
  // otherwise it stays at `noise`.
  double withinSquares = 0;
  double withinDf = 0;
  bool estimateNoise = false;
  double noise = 0;
  // Pseudo-groups added to every atom's count when its share is updated (a
  // Dirichlet prior on the shares): 0 gives the maximum-likelihood shares.
  double sharePrior = 0;
};

struct MixtureFit {
  std::vector<double> atoms;   // the atoms left, in increasing order
  std::vector<double> shares;  // their mixing shares, summing to 1
  std::vector<int> assignment; // each group's most probable atom (0-based)
  double noise = 0;            // sigma^2
  // The Gaussian log-likelihood of the observations (of the means alone
  // when the noise is given).
  double logLik = 0;
  double entropy = 0;          // of the groups' posterior memberships
  int iterations = 0;
};

// EM from `atoms` (any order) until the log-likelihood gains less than
// `tolerance` times its size, or `maxIterations` passes. An atom whose
// expected number of groups falls below 1e-8 is dropped. Each pass takes
// O(K L) time and no K x L storage.
MixtureFit fitMixture(const MixtureData& data, std::vector<double> atoms,
                      int maxIterations, double tolerance);

}  // namespace kelto
