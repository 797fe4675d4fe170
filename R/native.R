# The one place that knows the native entries: their argument order, the
# option list they read and the layout of what they return. Everything here
# works on groups sorted by increasing mean (a "problem"); positions in the
# results are 1-based positions in that order.

# The stand-in for W under the schemes that take none.
noMatrix <- matrix(0, 1L, 1L)

engineOptions <- function(weights, gamma, W, lambda = numeric(0),
                          verbose = FALSE, mxSplitSize = 1L,
                          epsilon = 1e-10, threads = NULL) {
  if (is.null(W)) W <- noMatrix
  opts <- list(weights = weights, gamma = as.double(gamma),
               W = W, lambdalist = as.double(lambda),
               verbose = isTRUE(verbose),
               mxSplitSize = as.integer(mxSplitSize),
               epsilon = as.double(epsilon))
  if (!is.null(threads)) opts$threads <- threads
  opts
}

# The groups of `stats` (columns mean, size, variance) in increasing order of
# mean, with the user's matrix W in the same order: what the engine takes.
# `order` maps positions back to the rows of `stats` (as order() gives it:
# ties in the order of the rows).
sortedProblem <- function(stats, W = NULL) {
  problem <- .Call(C_sortedGroups, stats$mean, stats$size, stats$variance)
  o <- problem$order
  if (!is.null(W)) {
    problem$W <- if (is.unsorted(o)) W[o, o, drop = FALSE] else W
  }
  problem
}

# The whole path of a problem: the path object (see path.R) and its event
# table. The one runner of fits and of cross-validation folds.
runPath <- function(problem, settings) {
  if (plainTree(settings, problem$W)) {
    return(defaultTree(problem, settings, treeOptions(settings)))
  }
  unit <- distanceUnit(problem, settings)
  path <- resolvedPath(inUnits(problem, unit), settings)
  epsilon <- attr(path, "epsilon")
  out <- finishPath(fromUnits(path, unit))
  out$epsilon <- epsilon
  out
}

# The path of a problem as one engine computes it, with the tolerance that
# worked as attribute "epsilon".
enginePath <- function(problem, settings) {
  K <- length(problem$mean)
  engine <- finiteScheme(problem, settings)
  if (settings$algorithm == "nosplit") {
    path <- treeRun(problem, engine)
    if (K <= denseLimit && settings$weights != "default") {
      lowest <- min(path$start[path$start > 0], Inf)
      if (lowest < tinyLevel) path <- rescaledTree(problem, settings, lowest)
    }
    checkFusionLevels(path, problem, settings)
    attr(path, "epsilon") <- settings$epsilon
    return(path)
  }
  run <- function(tolerance, means = problem$mean) {
    opts <- engineOptions(engine$weights, engine$gamma, engine$W,
                          verbose = settings$verbose,
                          mxSplitSize = settings$mxSplitSize,
                          epsilon = tolerance, threads = settings$threads)
    opts$tolerance <- tolerance
    opts$nodes <- TRUE
    out <- .Call(C_withSplit, means, problem$variance, problem$size, opts)
    path <- generalPath(out$res, out$nodes, K)
    checkFusionLevels(path, problem, settings)
    # Clusters too large to be checked are kept whole by request: such a
    # path is no solution where they would split.
    if (settings$mxSplitSize >= K) {
      certified(finishPath(path)$path, problem, settings)
    }
    path
  }
  tryCatch(retryTolerance(run, settings$epsilon),
           kelto_split_failure = function(failure) {
    # Means a few rounding steps apart (sums of the same numbers taken in
    # another order give them) meet at levels that rounding alone decides,
    # where the split checks can fail at every tolerance. Taken as ties,
    # which the engine fuses at 0, they give the path of means that differ
    # from the groups' by those few steps, and the certificate holds it to
    # the groups' own means.
    tied <- tiedMeans(problem$mean)
    if (identical(tied, problem$mean)) stop(failure)
    retryTolerance(function(tolerance) run(tolerance, tied), settings$epsilon)
  })
}

# Sorted means with each run of neighbours a few rounding steps apart set
# to the run's lowest value.
tiedMeans <- function(means) {
  close <- tiedNeighbours(means, 0)
  if (!any(close)) return(means)
  run <- cumsum(!c(FALSE, close))
  means[match(run, run)]
}

treeRun <- function(problem, engine) {
  out <- .Call(C_noSplit, problem$mean, problem$variance,
               as.integer(problem$size), treeOptions(engine))
  treePath(out$res, length(problem$mean))
}

treeOptions <- function(settings, threads = settings$threads) {
  if (identical(threads, 1L) && settings$weights == "default" &&
      identical(settings$gamma, 1) && identical(settings$verbose, FALSE)) {
    return(plainTreeOptions)
  }
  engineOptions(settings$weights, settings$gamma, settings$W,
                verbose = settings$verbose, epsilon = 0, threads = threads)
}

# The options of most trees (and of every tree a bootstrap fits): the same
# list each time, so made once.
plainTreeOptions <- engineOptions("default", 1, NULL, epsilon = 0,
                                  threads = 1L)

# The fusion tree under "default" weights, the most common fit, is what
# runPath() makes of it without units, restarts or rescaling: the engine's
# tree, the check of its fusion levels and the settling. One native call
# sorts the groups and runs all three when the levels clear that check's
# first test, which most paths do; otherwise it gives the path object and
# the sorted groups for the check to look further.
plainTree <- function(settings, W = NULL) {
  settings$algorithm == "nosplit" && settings$weights == "default" &&
    is.null(W) && is.null(settings$W) && !isTRUE(settings$restarted)
}

# The tree of `groups` (columns mean, size and variance, in any order) as
# runPath() gives it, with the order that sorts the groups; `options` are
# the engine's (treeOptions()).
defaultTree <- function(groups, settings, options) {
  run <- .Call(C_treeFit, groups$mean, groups$variance, groups$size, options)
  if (is.null(run$events)) {
    checkFusionLevels(run$path, run$problem, settings)
    run[c("path", "events", "lambda", "nclusters")] <- finishPath(run$path)
  }
  # The nodes carry the tolerance as every path of enginePath() does.
  attr(run$path, "epsilon") <- settings$epsilon
  run$epsilon <- settings$epsilon
  run
}

# The fusion tree takes crossings of lines less than 1e-16 apart in lambda
# as one level, however small the levels are: below about 1e-10 that
# tolerance is no longer small beside them, and clusters fuse at levels
# where their lines do not meet. The weights are then scaled so that the
# lowest level is 1 (a problem with weights k w has the path at lambda / k),
# which takes them as a matrix. Under "default" weights neighbours always
# close in on each other, so no pair whose lines met in the past is taken
# for one that meets now, and the tree is left as it is.
tinyLevel <- 1e-10
denseLimit <- 5000L

rescaledTree <- function(problem, settings, lowest) {
  engine <- settings
  W <- pairWeights(problem, settings$weights, settings$gamma, problem$W)
  engine$W <- W * lowest
  # Scaled below the smallest double, the weakest weights would be lost.
  if (any(W > 0 & engine$W < .Machine$double.xmin)) {
    keltoError("kelto_precision_error",
               "the weights span too many orders of magnitude for double ",
               "precision (from ", format(min(W[W > 0]), digits = 3L),
               " to ", format(max(W), digits = 3L), ", with fusions from ",
               "lambda = ", format(lowest, digits = 3L), "); use a smaller ",
               "'gamma'")
  }
  engine$weights <- "personal"
  path <- treeRun(problem, engine)
  path$start <- path$start * lowest
  path$slope <- path$slope / lowest
  path
}

# The largest violation of the optimality conditions, relative to the data's
# scale, that a path with split checks may show.
certificateLimit <- 1e-8

# Stops with a split failure when the path fails its certificate.
certified <- function(path, problem, settings) {
  cert <- certifyPath(path, problem, settings)
  if (!(cert$violation <= certificateLimit)) {
    stop(splitFailure(sprintf(paste0(
      "the path with split checks misses the optimality conditions by %.3g ",
      "of the data's scale at lambda = %.6g"), cert$violation, cert$level)))
  }
  invisible(cert)
}

splitFailure <- function(message) {
  keltoCondition("kelto_split_failure", message)
}

# Runs the general path, widening its relative tolerance a bounded number of
# times when the split checks report that it was too tight or the path fails
# its certificate. Returns the result with the tolerance that worked as
# attribute "epsilon"; the last failure is an error that says what to try.
retryTolerance <- function(run, epsilon, retries = 2L, factor = 100) {
  for (attempt in 0:retries) {
    result <- tryCatch(run(epsilon), kelto_split_failure = function(e) e)
    if (!inherits(result, "kelto_split_failure")) {
      attr(result, "epsilon") <- epsilon
      return(result)
    }
    wider <- epsilon * factor
    if (attempt == retries || wider >= 1) {
      stop(splitFailure(paste0(
        conditionMessage(result), "\n(the last tolerance tried was epsilon = ",
        format(epsilon), "). Try split = FALSE if clusters never split under ",
        "these weights, or a smaller mxSplitSize, which keeps larger ",
        "clusters whole")))
    }
    message(sprintf(paste0("kelto: the split check failed with tolerance ",
                           "epsilon = %g; retrying with epsilon = %g"),
                    epsilon, wider))
    epsilon <- wider
  }
}

# Distance-based weights measure the distances between means in `unit`: the
# path is computed on the means (m - centre) / unit, whose plain distances
# are those, and mapped back (levels times unit, slopes unchanged).
distanceUnit <- function(problem, settings) {
  unit <- settings$unit
  if (is.null(unit) || unit == 1 ||
      !any(settings$weights == distanceSchemes)) {
    return(NULL)
  }
  m <- problem$mean
  list(centre = min(m) / 2 + max(m) / 2, unit = unit)
}

inUnits <- function(problem, unit) {
  if (is.null(unit)) return(problem)
  problem$mean <- (problem$mean - unit$centre) / unit$unit
  problem
}

fromUnits <- function(path, unit) {
  if (is.null(unit)) return(path)
  path$start <- path$start * unit$unit
  path$beta <- unit$centre + unit$unit * path$beta
  path
}

toUnits <- function(path, unit) {
  if (is.null(unit)) return(path)
  path$start <- path$start / unit$unit
  path$beta <- (path$beta - unit$centre) / unit$unit
  path
}

# Equal means under "adaptive" give infinite weights, which the fusion tree
# cannot take; their finite stand-in (see bindTiedGroups) goes in as a user
# matrix.
finiteScheme <- function(problem, settings) {
  if (settings$weights == "adaptive" && settings$gamma > 0 &&
      any(tiedNeighbours(problem$mean, settings$gamma))) {
    settings$W <- pairWeights(problem, "adaptive", settings$gamma, NULL)
    settings$weights <- "personal"
  } else if (!is.null(problem$W) || !is.null(settings$W)) {
    # (Without a matrix on either side the settings are left as they are:
    # assigning NULL would rebuild the list to drop its element.)
    settings$W <- problem$W
  }
  settings
}

# The matrix of pair weights of a scheme (zero diagonal) for the groups
# `rows` against all groups, where the R layer needs them as a matrix:
# computed by the engine, which holds the one definition of every scheme.
pairWeights <- function(problem, weights, gamma, W, rows = NULL,
                        bindTies = TRUE) {
  all <- is.null(rows)
  if (all) rows <- seq_along(problem$mean)
  opts <- engineOptions(weights, gamma, W)
  w <- .Call(C_weightRows, problem$mean, problem$variance,
             as.double(problem$size), opts, as.integer(rows))
  dim(w) <- c(length(rows), length(problem$mean))
  if (bindTies && all && weights == "adaptive" && gamma > 0) {
    w <- bindTiedGroups(w, problem$mean, gamma)
  }
  w
}

# Under "adaptive" two groups with equal means have an infinite weight: they
# are fused at every level. So are two groups whose weight overflows, or
# whose means are a few rounding steps apart: their difference is rounding,
# not data. Twice the largest total of the finite weights binds them as
# firmly, since no pull from outside can exceed it, and keeps the arithmetic
# finite (their weight cancels in the slope of their cluster).
bindTiedGroups <- function(w, means, gamma) {
  tied <- tiedPairs(means, gamma)
  if (!any(tied)) return(w)
  finite <- w
  finite[tied] <- 0
  w[tied] <- 2 * max(1, rowSums(finite))
  w
}

# How close two means may be to count as tied: a few rounding steps of the
# larger of them.
tieRounding <- 4 * .Machine$double.eps

tiedPairs <- function(means, gamma) {
  d <- abs(outer(means, means, "-"))
  size <- pmax(abs(outer(means, means, pmax)), abs(outer(means, means, pmin)))
  tied <- d <= tieRounding * size | !is.finite(1 / d^gamma)
  diag(tied) <- FALSE
  tied
}

# Whether the groups at positions k and k + 1 are tied, for sorted means.
tiedNeighbours <- function(means, gamma) {
  if (length(means) < 2L) return(logical(0))
  d <- diff(means)
  size <- pmax(abs(means[-1L]), abs(means[-length(means)]))
  d <= tieRounding * size | !is.finite(1 / d^gamma)
}

# The values of a path object at increasing `levels` (see path.R): the
# coefficient of every group, and its cluster's number when `cluster`, as
# vectors of K x L values; row rowOf[p] (or p) for the group at position p.
# With `nodeValue`, every node is the constant nodeValue[i] instead of its
# line (the refitted path).
nativeValues <- function(path, levels, rowOf, cluster, nodeValue = NULL,
                         threads = engineThreads()) {
  .Call(C_pathValues, path, as.double(levels),
        if (!is.null(rowOf)) as.integer(rowOf), isTRUE(cluster), nodeValue,
        threads)
}

# The test error sum_p testSize[p] (coefficient - testMean[p])^2 of a path
# object at increasing `levels`, by position p (nodeValue as above).
nativeErrors <- function(path, levels, testMean, testSize, nodeValue = NULL,
                         threads = engineThreads()) {
  .Call(C_pathErrors, path, as.double(levels), as.double(testMean),
        as.double(testSize), nodeValue, threads)
}

# Both test errors of a fold's path at increasing `levels`: list(error,
# relaxed), of its coefficients and of its refitted cluster means (from the
# training means and sizes by position), as nativeErrors gives each.
nativeFoldErrors <- function(path, levels, testMean, testSize, means, sizes,
                             threads) {
  .Call(C_foldErrors, path, as.double(levels), as.double(testMean),
        as.double(testSize), as.double(means), as.double(sizes), threads)
}

# The mean of the observations of every node, from the group means and
# sizes by position.
nativeNodeMeans <- function(path, means, sizes) {
  .Call(C_nodeMeans, path, as.double(means), as.double(sizes))
}

# The path settled and its event table: list(path, events) (see
# finishPath).
nativeFinish <- function(path) {
  .Call(C_pathFinish, path)
}

# The path object of the fusion tree whose path table is `res` (see
# treePath).
nativeTreePath <- function(res, K) {
  .Call(C_treePath, res, K)
}

# The numbers `x` in increasing order: sort(x) without its dispatch, for the
# short vectors of levels that every call sorts.
increasing <- function(x) {
  .Call(C_increasingValues, as.double(x))
}

# The folds of the observations of `group` (a factor), drawn from R's
# random numbers (see drawFolds).
nativeDealFolds <- function(group, nfolds) {
  .Call(C_dealFolds, as.integer(group), nlevels(group), as.integer(nfolds))
}

# Sizes, means and variances of the groups 1..K of the observations `x` with
# group codes `g` (see groupSummaries).
nativeGroupMoments <- function(x, g, K) {
  .Call(C_groupMoments, as.double(x), as.integer(g), as.integer(K))
}

# The same of the observations outside fold `fold` (train) and inside it
# (held), from the folds of all observations.
nativeFoldMoments <- function(x, g, K, foldid, fold) {
  .Call(C_foldMoments, as.double(x), as.integer(g), as.integer(K),
        as.integer(foldid), as.integer(fold))
}

# Every group's total weight under a scheme (see groupTotals in resolve.R).
nativeGroupTotals <- function(problem, weights, gamma, W,
                              threads = engineThreads()) {
  opts <- engineOptions(weights, gamma, W, threads = threads)
  .Call(C_groupTotals, problem$mean, problem$variance,
        as.double(problem$size), opts)
}

# The weights between the clusters of `problem`'s groups (cluster: 1..J for
# every group), J x J with a zero diagonal.
nativeClusterWeights <- function(problem, weights, gamma, W, cluster,
                                 threads = engineThreads()) {
  opts <- engineOptions(weights, gamma, W, threads = threads)
  w <- .Call(C_clusterWeights, problem$mean, problem$variance,
             as.double(problem$size), opts, as.integer(cluster))
  dim(w) <- rep(max(cluster), 2L)
  w
}

# The optimality certificate of a path object on its problem: relative
# violations at `levels`, or, with levels NULL, the largest one over the
# whole path (list of violation, level, node, checks). `engine` is the
# scheme as the engine took it (see finiteScheme), its W in sorted order.
nativeCertificate <- function(path, levels, problem, engine) {
  opts <- list(weights = engine$weights, gamma = as.double(engine$gamma),
               W = if (!is.null(engine$W)) engine$W else noMatrix,
               threads = engineThreads(engine$threads))
  .Call(C_pathCertificate, path, if (!is.null(levels)) as.double(levels),
        problem$mean, problem$size, problem$variance, opts)
}

# The rounding bound of every fused cluster's pull (see unresolvedLevel).
nativeResidues <- function(path, totals, pull) {
  .Call(C_clusterResidues, path, as.double(totals), as.double(pull))
}

# The mixture of atoms fitted by EM to the groups of means `means` and sizes
# `sizes`, from the starting `atoms` (see grouping/mixture.h). `noise` is
# list(variance, within, df, estimate): sigma^2 (the start when estimated),
# the within-group sum of squares and its degrees of freedom, and whether
# sigma^2 is fitted with the atoms.
nativeMixture <- function(means, sizes, atoms, noise, maxIterations = 500L,
                          tolerance = 1e-8, sharePrior = 0) {
  .Call(C_groupMixture, as.double(means), as.double(sizes), as.double(atoms),
        c(noise$variance, noise$within, noise$df, isTRUE(noise$estimate)),
        c(maxIterations, tolerance, sharePrior))
}
