// dealFolds: the folds of cross-validation drawn from R's random numbers.
// Internal routine of the R layer; what it reads is checked first.
#include <R_ext/Random.h>

#include <vector>

#include "host/failure.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/result.h"

namespace {

// The permutations and the start of the deal take R's random numbers in the
// order, and the way, that sample.int() takes them: a start
// sample.int(nfolds, 1), then sample.int(n) of every group in turn (each
// draw the index of the next pick among those left, the last left moving
// into its place), so that a seed gives the folds it always gave.
void deal(int K, int nfolds, const std::vector<int>& members,
          const std::vector<int>& first, std::vector<int>& pool,
          int* foldid) {
  const int start = static_cast<int>(R_unif_index(nfolds));
  int at = 0;  // position in the deal
  for (int k = 0; k < K; ++k) {
    int left = first[k + 1] - first[k];
    for (int i = 0; i < left; ++i) pool[i] = i;
    const int* group = members.data() + first[k];
    while (left > 0) {
      const int j = static_cast<int>(R_unif_index(left));
      const int picked = group[pool[j]];
      pool[j] = pool[--left];
      foldid[picked] = (at + start) % nfolds + 1;
      ++at;
    }
  }
}

}  // namespace

SEXP dealFolds(SEXP groupCodes, SEXP groups, SEXP folds) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    if (TYPEOF(groupCodes) != INTSXP || XLENGTH(groupCodes) > 2147483647)
      throw kelto::Failure("group codes must be integers");
    const int N = static_cast<int>(XLENGTH(groupCodes));
    const int K = Rf_asInteger(groups);
    const int nfolds = Rf_asInteger(folds);
    if (K == NA_INTEGER || K < 0 || nfolds == NA_INTEGER || nfolds < 1)
      throw kelto::Failure("folds: bad counts");
    const int* code = INTEGER_RO(groupCodes);
    // Every group's observations in increasing order, as split() lists them.
    std::vector<int> first(static_cast<std::size_t>(K) + 1, 0);
    for (int i = 0; i < N; ++i) {
      if (code[i] < 1 || code[i] > K)
        throw kelto::Failure("group codes must lie in 1..K");
      ++first[code[i]];
    }
    for (int k = 0; k < K; ++k) first[k + 1] += first[k];
    std::vector<int> members(static_cast<std::size_t>(N));
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (int i = 0; i < N; ++i) members[fill[code[i] - 1]++] = i;
    std::vector<int> pool(static_cast<std::size_t>(N));
    SEXP foldid = kelto::allocInteger(N, shield);
    int* out = INTEGER(foldid);
    kelto::callR([&] {
      GetRNGstate();
      deal(K, nfolds, members, first, pool, out);
      PutRNGstate();
      return R_NilValue;
    });
    return foldid;
  });
}
