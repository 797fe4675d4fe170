#include "cv/error_cv_ws.h"

#include "general/table_ws.h"

namespace kelto {

using withsplit::Group;

void updateError_ws(double* err, const double* testMeans,
                    const double* testSizes, const double* lambdas, int L,
                    Group* parent, Group* node) {
  const double l = node->lambda;
  const double P = parent->lambda;
  if (l == P) return;
  int i = 0;
  while (i < L && !(lambdas[i] >= l)) ++i;
  for (; i < L && lambdas[i] < P; ++i) {
    for (int k : node->members) {
      const double d = ((lambdas[i] - l) * node->slope + node->beta) -
                       testMeans[k];
      err[i] += (d * d) * testSizes[k];
    }
  }
}

void error_cv_ws(Group* final, const double* lambdas, int L,
                 const double* testMeans, const double* testSizes,
                 double* err) {
  walkPathWS(final, [&](Group* node) {
    if (node->parent) {
      updateError_ws(err, testMeans, testSizes, lambdas, L, node->parent,
                     node);
      return;
    }
    // The final cluster holds from its level upwards with its own beta. Its
    // total is added to every level from the first one it reaches; on the
    // zeroed array of a single final cluster this is the same as writing it
    // there and copying it forward, and it leaves the totals of other final
    // clusters in place.
    int i = 0;
    while (i < L && !(lambdas[i] >= node->lambda)) ++i;
    if (i == L) return;
    double total = 0;
    for (int k : node->members) {
      const double d = node->beta - testMeans[k];
      total += (d * d) * testSizes[k];
    }
    for (int j = i; j < L; ++j) err[j] += total;
  });
}

}  // namespace kelto
