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
  engine <- finiteScheme(problem, settings)
  if (identical(settings$algorithm, "nosplit")) {
    opts <- engineOptions(engine$weights, engine$gamma, engine$W,
                          verbose = settings$verbose, epsilon = 0)
    out <- .Call(C_noSplit, problem$mean, problem$variance,
                 as.integer(problem$size), opts)
    path <- finishPath(treePath(out$res, K))
    path$epsilon <- settings$epsilon
    return(path)
  }
  run <- function(tolerance) {
    opts <- engineOptions(engine$weights, engine$gamma, engine$W,
                          verbose = settings$verbose,
                          mxSplitSize = settings$mxSplitSize,
                          epsilon = tolerance)
    opts$tolerance <- tolerance
    opts$nodes <- TRUE
    out <- .Call(C_withSplit, problem$mean, problem$variance, problem$size,
                 opts)
    path <- finishPath(generalPath(out$res, out$nodes, K))
    # Clusters too large to be checked are kept whole by request: such a
    # path is no solution where they would split.
    if (settings$mxSplitSize >= K) certified(path$path, problem, settings)
    path
  }
  path <- retryTolerance(run, settings$epsilon)
  path$epsilon <- attr(path, "epsilon")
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
  structure(class = c("kelto_split_failure", "kelto_error", "error",
                      "condition"),
            list(message = message, call = NULL))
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
# With `nodeValue`, every node is the constant nodeValue[i] instead of its
# line (the refitted path).
nativeValues <- function(path, levels, rowOf, cluster, nodeValue = NULL) {
  .Call(C_pathValues, path, as.double(levels),
        if (!is.null(rowOf)) as.integer(rowOf), isTRUE(cluster), nodeValue)
}

# The test error sum_p testSize[p] (coefficient - testMean[p])^2 of a path
# object at increasing `levels`, by position p (nodeValue as above).
nativeErrors <- function(path, levels, testMean, testSize, nodeValue = NULL) {
  .Call(C_pathErrors, path, as.double(levels), as.double(testMean),
        as.double(testSize), nodeValue)
}

# The mean of the observations of every node, from the group means and
# sizes by position.
nativeNodeMeans <- function(path, means, sizes) {
  .Call(C_nodeMeans, path, as.double(means), as.double(sizes))
}

# The path settled and its events listed (see finishPath).
nativeFinish <- function(path) {
  .Call(C_pathFinish, path)
}

# The optimality certificate of a path object on its problem: relative
# violations at `levels`, or, with levels NULL, the largest one over the
# whole path (list of violation, level, node, checks). `engine` is the
# scheme as the engine took it (see finiteScheme), its W in sorted order.
nativeCertificate <- function(path, levels, problem, engine) {
  opts <- list(weights = engine$weights, gamma = as.double(engine$gamma),
               W = if (!is.null(engine$W)) engine$W else matrix(0, 1L, 1L))
  .Call(C_pathCertificate, path, if (!is.null(levels)) as.double(levels),
        problem$mean, problem$size, problem$variance, opts)
}
