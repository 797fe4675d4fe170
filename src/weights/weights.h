// Pairwise weights of the eight schemes and the initial slopes they induce.
//
// The weight of a pair is written once (pairWeight); the slopes of the
// computed schemes use cheaper forms of the same sums where the group size
// cancels, and the general path's dense matrix is filled from pairWeight.
// Nothing here knows about R: every input is a plain pointer with a length.
// The quadratic loops poll the interrupt key, so they may end by the
// exception of an interrupt; they run on `threads` threads, every sum in the
// same order at every thread count.
#pragma once

#include <string>
#include <vector>

namespace kelto {

enum class Scheme {
  Default,
  Laplace,
  Gaussian,
  Adaptive,
  NaiveTTest,
  TTest,
  Welch,
  Personal
};

// Exact, case-sensitive match against the eight names. Throws a Failure
// naming the unknown scheme and listing the eight.
Scheme parseScheme(const std::string& name);

// Everything a weight or slope may read. `variances` is read only under
// TTest and Welch, `W` (column-major, `nrow` rows) only under Personal; the
// caller guarantees K values / K x K entries there.
struct WeightInputs {
  const double* means = nullptr;
  int K = 0;
  const double* variances = nullptr;
  double gamma = 0.0;
  const double* W = nullptr;
  int nrow = 0;
  // Threads for the quadratic loops; the results do not depend on it.
  int threads = 1;
};

// w_kl for k != l, sizes already converted to double. `unitDefault` is the
// "default" scheme's choice of the constant 1 (all sizes 1) over nk * nl.
double pairWeight(Scheme scheme, const WeightInputs& in, const double* sizes,
                  int k, int l, bool unitDefault);

// Under "laplace", for means in increasing order:
// below[k] = sum_{l<k} n_l exp(-g (m_k - m_l)) and
// above[k] = sum_{l>k} n_l exp(-g (m_l - m_k)), one factor of at most 1 per
// step, so that nothing overflows whatever g and the means.
void laplaceSums(const double* m, const double* n, double gamma, int K,
                 std::vector<double>& below, std::vector<double>& above);

// Slopes for the no-split entries: integer sizes (at least K of them,
// `nsizes` in all). "default" compares K with the integer sum of all `nsizes`
// entries, which never equals K when one of them is NA.
std::vector<double> calculateSlope(Scheme scheme, const WeightInputs& in,
                                   const int* sizes, int nsizes);

// Slopes for the general path: K double sizes; "default" compares K with
// their double sum.
std::vector<double> calculateSlope(Scheme scheme, const WeightInputs& in,
                                   const double* sizes);

// Fills `weights` (K x K, row-major, resized and overwritten) with w_kl for
// every k and l, diagonal included (its values are never read).
void calculateWeights(Scheme scheme, const WeightInputs& in,
                      const double* sizes, std::vector<double>& weights);

}  // namespace kelto
