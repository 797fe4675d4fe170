/* The floor of the quadratic slopes: the K(K-1)/2 calls of exp() that
 * "gaussian" makes, one per pair of sorted means, and nothing else (the sum
 * only keeps the compiler from dropping them). Built and loaded by
 * bench_threads.R. */
#include <math.h>
#include <R.h>
#include <Rinternals.h>

SEXP exp_floor(SEXP means, SEXP gamma) {
  const double* m = REAL(means);
  const int K = LENGTH(means);
  const double g = asReal(gamma);
  double total = 0.0;
  for (int k = 0; k < K; ++k) {
    const double mk = m[k];
    for (int l = k + 1; l < K; ++l) {
      const double d = mk - m[l];
      total += exp(d * d * (-g));
    }
  }
  return ScalarReal(total);
}
