# The one place that knows the native entries: their argument order, the
# option list they read and the layout of what they return. Everything here
# works on groups sorted by increasing mean (a "problem"); positions in the
# results are 1-based positions in that order.

engineOptions <- function(weights, gamma, W, lambda = numeric(0),
                          verbose = FALSE, mxSplitSize = 1L,
                          epsilon = 1e-10) {
  if (is.null(W)) W <- matrix(0, 1L, 1L)
  list(weights = weights, gamma = as.double(gamma),
       W = W, lambdalist = as.double(lambda), verbose = isTRUE(verbose),
       mxSplitSize = as.integer(mxSplitSize), epsilon = as.double(epsilon))
}

# The groups of `stats` (columns mean, size, variance) in increasing order of
# mean, with the user's matrix W in the same order: what the engine takes.
# `order` maps positions back to the rows of `stats`.
sortedProblem <- function(stats, W = NULL) {
  o <- order(stats$mean)
  list(mean = as.double(stats$mean[o]), size = as.double(stats$size[o]),
       variance = as.double(stats$variance[o]),
       W = if (!is.null(W)) W[o, o, drop = FALSE], order = o)
}

# The whole path of a problem: the path object (see path.R) and its event
# table. The one runner of fits and of cross-validation folds.
runPath <- function(problem, settings) {
  K <- length(problem$mean)
  if (identical(settings$algorithm, "nosplit")) {
    engine <- finiteScheme(problem, settings)
    opts <- engineOptions(engine$weights, engine$gamma, engine$W,
                          verbose = settings$verbose, epsilon = 0)
    out <- .Call(C_noSplit, problem$mean, problem$variance,
                 as.integer(problem$size), opts)
    path <- finishPath(treePath(out$res, K))
    path$epsilon <- settings$epsilon
    return(path)
  }
  scale <- generalScale(problem, settings)
  out <- retryTolerance(function(eps) {
    opts <- engineOptions("personal", settings$gamma, scale$W,
                          verbose = settings$verbose,
                          mxSplitSize = settings$mxSplitSize, epsilon = eps)
    opts$nodes <- TRUE
    .Call(C_withSplit, scale$means, problem$variance, problem$size, opts)
  }, settings$epsilon)
  path <- finishPath(unscalePath(generalPath(out$res, out$nodes, K), scale))
  path$epsilon <- attr(out, "epsilon")
  path
}

# Runs the general path, widening the tolerance a bounded number of times
# when the split machinery reports that it was too tight. Returns the
# entry's result with the tolerance that worked as attribute "epsilon".
retryTolerance <- function(run, epsilon, retries = 4L, factor = 10) {
  for (attempt in 0:retries) {
    result <- tryCatch(run(epsilon), kelto_split_failure = function(e) e)
    if (!inherits(result, "kelto_split_failure")) {
      attr(result, "epsilon") <- epsilon
      return(result)
    }
    if (attempt == retries) stop(result)
    wider <- epsilon * factor
    message(sprintf(paste0("kelto: the split check failed with tolerance ",
                           "epsilon = %g; retrying with epsilon = %g"),
                    epsilon, wider))
    epsilon <- wider
  }
}

# The general path's tolerance "epsilon" is absolute, and it bounds both
# flows, which grow with the weights, and gaps between event levels, which
# shrink as the weights grow. No single tolerance suits both once the weights
# are far from 1 (under "adaptive" they reach 10^7 and beyond), so the path is
# computed on an equivalent problem with a largest total weight of 1 and
# means spread over [-1, 1]: with means m = centre + spread * m' and weights
# w = total * w', the solution at level lambda is centre + spread * (the
# solution of the scaled problem at lambda * factor), factor = total /
# spread. generalScale() goes forward, unscalePath() back.
generalScale <- function(problem, settings) {
  W <- pairWeights(problem, settings$weights, settings$gamma, problem$W)
  total <- max(rowSums(W))
  if (!is.finite(total) || total <= 0) total <- 1
  low <- min(problem$mean)
  high <- max(problem$mean)
  centre <- (low + high) / 2
  spread <- (high - low) / 2
  if (!is.finite(spread) || spread <= 0) spread <- 1
  list(means = (problem$mean - centre) / spread, W = W / total,
       centre = centre, spread = spread, factor = total / spread)
}

unscalePath <- function(path, scale) {
  path$start <- path$start / scale$factor
  path$beta <- scale$centre + scale$spread * path$beta
  path$slope <- path$slope * (scale$spread * scale$factor)
  path
}

# Equal means under "adaptive" give infinite weights, which the fusion tree
# cannot take; their finite stand-in (see bindTiedGroups) goes in as a user
# matrix.
finiteScheme <- function(problem, settings) {
  if (settings$weights == "adaptive" && settings$gamma > 0 &&
      anyDuplicated(problem$mean)) {
    settings$W <- pairWeights(problem, "adaptive", settings$gamma, NULL)
    settings$weights <- "personal"
  } else {
    settings$W <- problem$W
  }
  settings
}

# The K x K matrix of pair weights of a scheme (zero diagonal), for the
# general path.
pairWeights <- function(problem, weights, gamma, W) {
  m <- problem$mean
  n <- problem$size
  v <- problem$variance
  if (weights == "personal") {
    w <- W
  } else {
    d <- abs(outer(m, m, "-"))
    nn <- outer(n, n)
    inverse <- outer(1 / n, 1 / n, "+")
    w <- switch(weights,
      default = nn,
      laplace = exp(-gamma * d) * nn,
      gaussian = exp(-gamma * d^2) * nn,
      adaptive = nn / d^gamma,
      naivettest = 1 / sqrt(inverse),
      ttest = sqrt(outer((n - 1) * v, (n - 1) * v, "+") /
                     (outer(n, n, "+") - 2)) / sqrt(inverse),
      welch = sqrt(outer(v / n, v / n, "+")) / inverse)
  }
  w <- matrix(as.double(w), length(m))
  diag(w) <- 0
  if (weights == "adaptive" && gamma > 0) w <- bindTiedGroups(w, m)
  w
}

# Under "adaptive" two groups with equal means have an infinite weight: they
# are fused at every level. Twice the largest total of the finite weights
# binds them as firmly, since no pull from outside can exceed it, and keeps
# the arithmetic finite (their weight cancels in the slope of their
# cluster).
bindTiedGroups <- function(w, means) {
  tied <- outer(means, means, "==")
  diag(tied) <- FALSE
  if (!any(tied)) return(w)
  finite <- w
  finite[tied] <- 0
  w[tied] <- 2 * max(1, rowSums(finite))
  w
}

# The values of a path object at increasing `levels` (see path.R): the
# coefficient of every group, and its cluster's number when `cluster`, as
# vectors of K x L values; row rowOf[p] (or p) for the group at position p.
nativeValues <- function(path, levels, rowOf, cluster,
                         threads = engineThreads()) {
  .Call(C_pathValues, path, as.double(levels),
        if (!is.null(rowOf)) as.integer(rowOf), isTRUE(cluster), threads)
}

# The test error sum_p testSize[p] (coefficient - testMean[p])^2 of a path
# object at increasing `levels`, by position p.
nativeErrors <- function(path, levels, testMean, testSize,
                         threads = engineThreads()) {
  .Call(C_pathErrors, path, as.double(levels), as.double(testMean),
        as.double(testSize), threads)
}
