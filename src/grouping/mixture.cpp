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
  return d >= kNegligible ? std::exp(d) : 0.0;  // NaN weighs nothing too
}

// The log of the unnormalised posterior of every atom for group k, into
// `scores`, and the first atom of the largest. A group whose every score
// overflows lies beyond what doubles can weigh against its noise: no
// likelihood can be computed, so the fit fails rather than guess.
int atomScores(const MixtureData& data, int k, double noise,
               const std::vector<double>& atoms,
               const std::vector<double>& logShares,
               std::vector<double>& scores) {
  const double precision = data.sizes[k] / noise;
  int top = -1;
  for (std::size_t j = 0; j < atoms.size(); ++j) {
    const double d = data.means[k] - atoms[j];
    scores[j] = logShares[j] - 0.5 * d * d * precision;
    if (std::isfinite(scores[j]) &&
        (top < 0 || scores[j] > scores[static_cast<std::size_t>(top)])) {
      top = static_cast<int>(j);
    }
  }
  if (top < 0) {
    throw Failure("the group means lie too far apart, against their noise, "
                  "for the mixture of levels to be computed");
  }
  return top;
}

// Turns the scores into posterior weights relative to the largest (which
// becomes 1); returns their sum.
double relativeWeights(std::vector<double>& scores, double best) {
  double total = 0;
  for (double& s : scores) {
    s = relativeWeight(s, best);
    total += s;
  }
  return total;
}

// The log-likelihood of the group means (with the constants), plus that of
// the observations about their group means when the noise is fitted.
double fullLogLik(const MixtureData& data, double meansPart, double noise) {
  const double logTwoPi = std::log(2.0 * M_PI);
  double out = meansPart;
  for (int k = 0; k < data.K; ++k) {
    out -= 0.5 * (logTwoPi + std::log(noise / data.sizes[k]));
  }
  if (data.estimateNoise) {
    out -= 0.5 * data.withinDf * (logTwoPi + std::log(noise)) +
           0.5 * data.withinSquares / noise;
    for (int k = 0; k < data.K; ++k) out -= 0.5 * std::log(data.sizes[k]);
  }
  return out;
}

// One E step and M step. Returns the log-likelihood of the atoms, shares
// and noise it started from.
double emPass(const MixtureData& data, MixtureFit& fit) {
  const std::size_t L = fit.atoms.size();
  std::vector<double> logShares(L), scores(L), count(L, 0.0), weighted(L, 0.0),
      sizeSum(L, 0.0), squares(L, 0.0);
  for (std::size_t j = 0; j < L; ++j) logShares[j] = std::log(fit.shares[j]);
  double meansPart = 0;
  for (int k = 0; k < data.K; ++k) {
    const double best = scores[static_cast<std::size_t>(
        atomScores(data, k, fit.noise, fit.atoms, logShares, scores))];
    const double total = relativeWeights(scores, best);
    meansPart += best + std::log(total);
    const double n = data.sizes[k], m = data.means[k];
    for (std::size_t j = 0; j < L; ++j) {
      if (scores[j] == 0) continue;
      const double w = scores[j] / total;
      count[j] += w;
      weighted[j] += w * n * m;
      sizeSum[j] += w * n;
      squares[j] += w * n * m * m;
    }
  }
  const double logLik = fullLogLik(data, meansPart, fit.noise);
  std::vector<double> atoms, shares;
  double between = 0, total = 0;
  for (std::size_t j = 0; j < L; ++j) {
    if (count[j] < kEmptyAtom) continue;
    const double atom = weighted[j] / sizeSum[j];
    atoms.push_back(atom);
    shares.push_back(count[j] + data.sharePrior);
    total += shares.back();
    between += std::max(0.0, squares[j] - weighted[j] * atom);
  }
  for (double& share : shares) share /= total;
  fit.atoms.swap(atoms);
  fit.shares.swap(shares);
  if (data.estimateNoise) {
    const double noise = (data.withinSquares + between) /
                         (data.withinDf + data.K);
    if (noise > 0) fit.noise = noise;
  }
  return logLik;
}

// Atoms and shares in increasing order of the atoms (the M step keeps them
// ordered only up to rounding).
void sortAtoms(MixtureFit& fit) {
  std::vector<std::size_t> order(fit.atoms.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return fit.atoms[a] < fit.atoms[b];
  });
  std::vector<double> atoms, shares;
  for (std::size_t j : order) {
    atoms.push_back(fit.atoms[j]);
    shares.push_back(fit.shares[j]);
  }
  fit.atoms.swap(atoms);
  fit.shares.swap(shares);
}

// The log-likelihood, memberships and entropy at the final parameters.
void finish(const MixtureData& data, MixtureFit& fit) {
  const std::size_t L = fit.atoms.size();
  std::vector<double> logShares(L), scores(L);
  for (std::size_t j = 0; j < L; ++j) logShares[j] = std::log(fit.shares[j]);
  fit.assignment.assign(static_cast<std::size_t>(data.K), 0);
  fit.entropy = 0;
  double meansPart = 0;
  for (int k = 0; k < data.K; ++k) {
    const int top = atomScores(data, k, fit.noise, fit.atoms, logShares,
                               scores);
    const double best = scores[static_cast<std::size_t>(top)];
    fit.assignment[static_cast<std::size_t>(k)] = top;
    const double total = relativeWeights(scores, best);
    meansPart += best + std::log(total);
    for (double s : scores) {
      const double w = s / total;
      if (w > 0) fit.entropy -= w * std::log(w);
    }
  }
  fit.logLik = fullLogLik(data, meansPart, fit.noise);
}

void checkData(const MixtureData& data) {
  if (data.K < 1) throw Failure("a mixture needs groups");
  for (int k = 0; k < data.K; ++k) {
    if (!std::isfinite(data.means[k]) || !(data.sizes[k] >= 1) ||
        !std::isfinite(data.sizes[k])) {
      throw Failure("the mixture needs finite means and sizes of at least 1");
    }
  }
  if (!(data.noise > 0) || !std::isfinite(data.noise)) {
    throw Failure("the mixture needs a positive finite noise variance");
  }
}

// The squared-extrapolation step of SQUAREM (Varadhan and Roland 2008)
// from `start` through its two EM images `once` and `twice`:
// start - 2 a r + a^2 v with r = once - start, v = twice - 2 once + start
// and a = -|r| / |v| (at most -1). False where the three differ in their
// atoms or the step leaves the parameter space.
bool extrapolate(const MixtureFit& start, const MixtureFit& once,
                 const MixtureFit& twice, bool withNoise, MixtureFit& out) {
  const std::size_t L = start.atoms.size();
  if (once.atoms.size() != L || twice.atoms.size() != L) return false;
  auto gather = [&](const MixtureFit& f) {
    std::vector<double> x(f.atoms);
    x.insert(x.end(), f.shares.begin(), f.shares.end());
    if (withNoise) x.push_back(f.noise);
    return x;
  };
  const std::vector<double> x0 = gather(start), x1 = gather(once),
                            x2 = gather(twice);
  double rr = 0, vv = 0;
  for (std::size_t i = 0; i < x0.size(); ++i) {
    const double r = x1[i] - x0[i], v = x2[i] - 2 * x1[i] + x0[i];
    rr += r * r;
    vv += v * v;
  }
  if (!(vv > 0)) return false;
  const double a = std::min(-1.0, -std::sqrt(rr / vv));
  std::vector<double> x(x0.size());
  for (std::size_t i = 0; i < x0.size(); ++i) {
    const double r = x1[i] - x0[i], v = x2[i] - 2 * x1[i] + x0[i];
    x[i] = x0[i] - 2 * a * r + a * a * v;
    if (!std::isfinite(x[i])) return false;
  }
  out = start;
  double total = 0;
  for (std::size_t j = 0; j < L; ++j) {
    out.atoms[j] = x[j];
    out.shares[j] = x[L + j];
    if (!(out.shares[j] > 0)) return false;
    total += out.shares[j];
  }
  for (double& share : out.shares) share /= total;
  if (withNoise) {
    out.noise = x[2 * L];
    if (!(out.noise > 0)) return false;
  }
  return true;
}

}  // namespace

MixtureFit fitMixture(const MixtureData& data, std::vector<double> atoms,
                      int maxIterations, double tolerance) {
  checkData(data);
  if (atoms.empty()) throw Failure("a mixture needs atoms to start from");
  MixtureFit fit;
  std::sort(atoms.begin(), atoms.end());
  fit.atoms = atoms;
  fit.shares.assign(atoms.size(), 1.0 / static_cast<double>(atoms.size()));
  fit.noise = data.noise;
  // EM alone creeps where atoms overlap; each round takes two EM passes,
  // jumps along their direction, and keeps the jump only where the
  // likelihood there is no lower than at the round's start (EM from there
  // then only climbs).
  double previous = -std::numeric_limits<double>::infinity();
  int passes = 0;
  while (passes < maxIterations) {
    pollInterrupt();
    MixtureFit once = fit;
    const double startLogLik = emPass(data, once);
    MixtureFit twice = once;
    emPass(data, twice);
    passes += 2;
    MixtureFit jump;
    MixtureFit next = twice;
    double logLik = startLogLik;
    if (extrapolate(fit, once, twice, data.estimateNoise, jump)) {
      MixtureFit fromJump = jump;
      const double jumpLogLik = emPass(data, fromJump);
      ++passes;
      if (jumpLogLik >= startLogLik) {
        next = fromJump;
        logLik = jumpLogLik;
      }
    }
    fit = next;
    fit.iterations = passes;
    if (logLik - previous <= tolerance * std::fabs(logLik)) break;
    previous = logLik;
  }
  sortAtoms(fit);
  finish(data, fit);
  return fit;
}

}  // namespace kelto
