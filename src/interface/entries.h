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
                SEXP threads);
SEXP pathErrors(SEXP path, SEXP levels, SEXP testMeans, SEXP testSizes,
                SEXP threads);
// The number of cores this process may run on (1 in a build without
// threads): the ceiling of the R layer's default thread count.
SEXP engineCores();
}
