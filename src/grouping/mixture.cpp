#include "grouping/mixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/failure.h"
#include "host/host.h"

namespace kelto {

namespace {

constexpr double kEmptyAtom = 1e-8;
// Below this log ratio to the group's most probable atom an atom's weight
// (under 2e-22) cannot change the sums it would enter, so its exp() is
// skipped.
constexpr double kNegligible = -50.0;

double relativeWeight(double score, double best) {
  const double d = score - best;
  return d < kNegligible ? 0.0 : std::exp(d);
}

// Log of the unnormalised posterior of every atom for one group, into
// `scores`; returns the largest.
double atomScores(double mean, double precision,
                  const std::vector<double>& atoms,
                  const std::vector<double>& logShares,
                  std::vector<double>& scores) {
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < atoms.size(); ++j) {
    const double d = mean - atoms[j];
    scores[j] = logShares[j] - 0.5 * d * d * precision;
    best = std::max(best, scores[j]);
  }
  return best;
}

// One E step and M step. Returns the log-likelihood of the atoms and shares
// it started from (without the constant terms).
double emPass(const double* means, const double* variances, int K,
              std::vector<double>& atoms, std::vector<double>& shares) {
  const std::size_t L = atoms.size();
  std::vector<double> logShares(L), scores(L), count(L, 0.0), weighted(L, 0.0),
      precisionSum(L, 0.0);
  for (std::size_t j = 0; j < L; ++j) logShares[j] = std::log(shares[j]);
  double logLik = 0;
  for (int k = 0; k < K; ++k) {
    const double precision = 1.0 / variances[k];
    const double best = atomScores(means[k], precision, atoms, logShares,
                                   scores);
    double total = 0;
    for (std::size_t j = 0; j < L; ++j) {
      scores[j] = relativeWeight(scores[j], best);
      total += scores[j];
    }
    logLik += best + std::log(total);
    for (std::size_t j = 0; j < L; ++j) {
      if (scores[j] == 0) continue;
      const double w = scores[j] / total;
      count[j] += w;
      weighted[j] += w * means[k] * precision;
      precisionSum[j] += w * precision;
    }
  }
  std::vector<double> keptAtoms, keptShares;
  for (std::size_t j = 0; j < L; ++j) {
    if (count[j] < kEmptyAtom) continue;
    keptAtoms.push_back(weighted[j] / precisionSum[j]);
    keptShares.push_back(count[j] / K);
  }
  atoms.swap(keptAtoms);
  shares.swap(keptShares);
  return logLik;
}

// The log-likelihood, memberships and entropy at the final atoms.
void finish(const double* means, const double* variances, int K,
            MixtureFit& fit) {
  const std::size_t L = fit.atoms.size();
  std::vector<double> logShares(L), scores(L);
  for (std::size_t j = 0; j < L; ++j) logShares[j] = std::log(fit.shares[j]);
  const double logRootTwoPi = 0.5 * std::log(2.0 * M_PI);
  fit.assignment.assign(static_cast<std::size_t>(K), 0);
  fit.logLik = 0;
  fit.entropy = 0;
  for (int k = 0; k < K; ++k) {
    const double best = atomScores(means[k], 1.0 / variances[k], fit.atoms,
                                   logShares, scores);
    int top = 0;
    while (scores[static_cast<std::size_t>(top)] != best) ++top;
    double total = 0;
    for (std::size_t j = 0; j < L; ++j) {
      scores[j] = relativeWeight(scores[j], best);
      total += scores[j];
    }
    fit.assignment[static_cast<std::size_t>(k)] = top;
    const double logTotal = std::log(total);
    fit.logLik += best + logTotal - logRootTwoPi -
                  0.5 * std::log(variances[k]);
    for (std::size_t j = 0; j < L; ++j) {
      const double w = scores[j] / total;
      if (w > 0) fit.entropy -= w * std::log(w);
    }
  }
}

}  // namespace

MixtureFit fitMixture(const double* means, const double* variances, int K,
                      std::vector<double> atoms, int maxIterations,
                      double tolerance) {
  if (K < 1 || atoms.empty()) throw Failure("a mixture needs groups and atoms");
  for (int k = 0; k < K; ++k) {
    if (!std::isfinite(means[k]) || !(variances[k] > 0) ||
        !std::isfinite(variances[k])) {
      throw Failure("the mixture needs finite means and positive variances");
    }
  }
  MixtureFit fit;
  std::sort(atoms.begin(), atoms.end());
  fit.atoms = atoms;
  fit.shares.assign(atoms.size(), 1.0 / static_cast<double>(atoms.size()));
  double previous = -std::numeric_limits<double>::infinity();
  for (int it = 0; it < maxIterations; ++it) {
    pollInterrupt();
    const double logLik = emPass(means, variances, K, fit.atoms, fit.shares);
    fit.iterations = it + 1;
    if (logLik - previous <= tolerance * std::fabs(logLik)) break;
    previous = logLik;
  }
  // The M step keeps atoms in order only up to rounding; the assignment is
  // read against atoms sorted once more.
  std::vector<std::size_t> order(fit.atoms.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return fit.atoms[a] < fit.atoms[b];
  });
  std::vector<double> sortedAtoms, sortedShares;
  for (std::size_t j : order) {
    sortedAtoms.push_back(fit.atoms[j]);
    sortedShares.push_back(fit.shares[j]);
  }
  fit.atoms.swap(sortedAtoms);
  fit.shares.swap(sortedShares);
  finish(means, variances, K, fit);
  return fit;
}

}  // namespace kelto
