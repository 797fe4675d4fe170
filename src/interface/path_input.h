// The path object of the R layer as the native routines read it, checked so
// that no index in it points outside its vectors, and as they build it.
#pragma once

#include <Rinternals.h>

#include "interface/guard.h"
#include "interface/options.h"
#include "path/values.h"

namespace kelto {

FlatPath readPath(SEXP path);
// Levels that must be increasing numbers.
RealVector readLevels(SEXP levels, Shield& shield);

// The groups in increasing order of mean (ties in the order given), as
// sortedGroups gives them: `list` is list(mean, size, variance, W = NULL,
// order), the sizes as doubles, `order` 1-based; the other members are its
// elements.
struct SortedGroupList {
  SEXP list, mean, size, variance, order;
};
SortedGroupList sortedGroupList(SEXP means, SEXP sizes, SEXP variances,
                                Shield& shield);

// The path object of a fusion tree from the columns of its path table (see
// nosplit/table.h) for K groups.
SEXP treePathObject(SEXP beta, SEXP lambda, SEXP slope, SEXP idown, SEXP iup,
                    int K, Shield& shield);
// The path settled: the path, its event table, the fit's levels from 0
// with the number of clusters from each, and which nodes stay (1) or go
// (0), R_NilValue where all stay.
struct SettledPath {
  SEXP path, events, lambda, nclusters, kept;
};
// With `own` (a path whose vectors the caller made and nothing else holds)
// the settled lines are written into the path's own vectors.
SettledPath settledPath(SEXP path, Shield& shield, bool own);

// What clears a path of fusion levels below the smallest double at once
// (see levelBounds).
struct LevelBounds {
  double gap;       // the smallest gap between the sorted means
  double positive;  // the smallest positive gap (Inf if none)
  double steep;     // the largest |slope| (NaN if a slope is none)
};
LevelBounds levelBounds(const double* means, R_xlen_t K, const double* slopes,
                        R_xlen_t nodes);

}  // namespace kelto
