#include "cv/error_cv.h"

namespace kelto {

namespace {

using nosplit::Group;

void updateError(double* err, const double* testMeans, const int* testSizes,
                 const double* levels, int L, const Group& parent,
                 const Group& node) {
  const double low = node.lambda;
  const double top = parent.lambda;
  if (low == top) return;
  int i = 0;
  while (i < L && !(levels[i] >= low)) ++i;
  const int first = node.idown - 1;
  const int last = node.idown + node.ngroups - 2;
  for (int l = i; l < L && levels[l] < top; ++l) {
    for (int k = first; k <= last; ++k) {
      double d = ((levels[l] - low) * node.slope + node.beta) - testMeans[k];
      err[l] += double(testSizes[k]) * (d * d);
    }
  }
}

// A root's total is computed once and carried to every level from its first
// listed level at or above the root's own. With a single root it is the
// first node visited, so adding it to the zeroed array is copying it.
void addRoot(double* err, const double* testMeans, const int* testSizes,
             const double* levels, int L, const Group& root) {
  int i = 0;
  while (i < L && !(levels[i] >= root.lambda)) ++i;
  if (i == L) return;
  double total = 0.0;
  for (int k = root.idown - 1; k <= root.idown + root.ngroups - 2; ++k) {
    double d = root.beta - testMeans[k];
    total += double(testSizes[k]) * (d * d);
  }
  for (int j = i; j < L; ++j) err[j] += total;
}

}  // namespace

void error_cv(const nosplit::FusionTree& tree, const double* levels, int L,
              const double* testMeans, const int* testSizes, double* err) {
  nosplit::walkTree(tree, [&](const Group& node, const Group* parent) {
    if (parent != nullptr) {
      updateError(err, testMeans, testSizes, levels, L, *parent, node);
    } else {
      addRoot(err, testMeans, testSizes, levels, L, node);
    }
  });
}

}  // namespace kelto
