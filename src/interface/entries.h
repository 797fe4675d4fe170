// The four entries that R calls through .Call, under their plain C names.
#pragma once

#include <Rinternals.h>

extern "C" {
SEXP noSplit(SEXP means, SEXP variances, SEXP sizes, SEXP options);
SEXP noSplitcv(SEXP means, SEXP variances, SEXP sizes, SEXP testMeans,
               SEXP testSizes, SEXP options);
SEXP withSplit(SEXP means, SEXP variances, SEXP sizes, SEXP options);
SEXP Splitcv(SEXP means, SEXP variances, SEXP sizes, SEXP testMeans,
             SEXP testSizes, SEXP options);

// Internal routines of the R functions: values of a path kept as flat arrays.
SEXP pathValues(SEXP path, SEXP levels, SEXP rows, SEXP withClusters,
                SEXP nodeValues, SEXP threads);
SEXP pathErrors(SEXP path, SEXP levels, SEXP testMeans, SEXP testSizes,
                SEXP nodeValues, SEXP threads);
SEXP nodeMeans(SEXP path, SEXP means, SEXP sizes);
// The test errors of a fold's path at `levels`, of its coefficients and of
// its refitted cluster means (pathErrors of both, in one pass of checks).
SEXP foldErrors(SEXP path, SEXP levels, SEXP testMeans, SEXP testSizes,
                SEXP means, SEXP sizes, SEXP threads);
SEXP groupTotals(SEXP means, SEXP variances, SEXP sizes, SEXP opts);
SEXP clusterWeights(SEXP means, SEXP variances, SEXP sizes, SEXP opts,
                    SEXP cluster);
SEXP weightRows(SEXP means, SEXP variances, SEXP sizes, SEXP opts,
                SEXP rows);
SEXP pathFinish(SEXP path);
SEXP treePath(SEXP table, SEXP groups);
// A fit's fusion tree in one call: list(path, settled), pathFinish's result
// of its path object (settled) when no fusion level can lie below the
// smallest double, else the path object itself (path).
SEXP treeFit(SEXP means, SEXP variances, SEXP sizes, SEXP options);
SEXP groupMoments(SEXP x, SEXP g, SEXP groups);
SEXP foldMoments(SEXP x, SEXP g, SEXP groups, SEXP foldid, SEXP fold);
SEXP sortedGroups(SEXP means, SEXP sizes, SEXP variances);
SEXP increasingValues(SEXP x);
// The first of kelto_stats()'s checks of its means and sizes that fails, as
// a name, or NULL.
SEXP summaryFault(SEXP means, SEXP sizes);
// The first fault of a square double matrix of "personal" weights, off its
// diagonal: "invalid" (an entry not finite or negative), "asymmetric", or
// NULL.
SEXP weightMatrixFault(SEXP W);
// c(smallest gap, smallest positive gap (Inf if none), largest |slope|) of
// sorted means and a path's slopes.
SEXP levelBounds(SEXP means, SEXP slopes);
// The fold of every observation, dealt within groups from R's random
// numbers as cv.kelto's folds are.
SEXP dealFolds(SEXP groupCodes, SEXP groups, SEXP folds);
SEXP clusterResidues(SEXP path, SEXP leafTotals, SEXP pulls);
// The optimality certificate of a path object: relative violations at
// `levels`, or, with levels NULL, the largest one over the whole path.
SEXP pathCertificate(SEXP path, SEXP levels, SEXP means, SEXP sizes,
                     SEXP variances, SEXP options);
// The number of cores this process may run on (1 in a build without
// threads): the ceiling of the R layer's default thread count.
SEXP engineCores();
// The mixture of atoms fitted to the groups by EM from given atoms.
SEXP groupMixture(SEXP means, SEXP sizes, SEXP atoms, SEXP noise,
                  SEXP control);
}
