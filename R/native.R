# The one place that knows the native entries: their argument order, the
# option list they read and the layout of what they return. Everything here
# works on groups already sorted by increasing mean; positions in the
# results are 1-based positions in that order.

engineOptions <- function(weights, gamma, W, lambda = numeric(0),
                          verbose = FALSE, mxSplitSize = 1L,
                          epsilon = 1e-10) {
  if (is.null(W)) W <- matrix(0, 1L, 1L)
  list(weights = weights, gamma = as.double(gamma),
       W = W, lambdalist = as.double(lambda), verbose = isTRUE(verbose),
       mxSplitSize = as.integer(mxSplitSize), epsilon = as.double(epsilon))
}

# The message the general path fails with when its tolerance is too tight.
splitFailure <- "A splitting group is empty. There are approximation errors. \n Try to increase the epsilon tolerance parameter."

isSplitFailure <- function(e) {
  identical(conditionMessage(e), splitFailure)
}

# Runs the general path, widening the tolerance a bounded number of times
# when the split machinery reports that it was too tight. Returns the
# entry's result with the tolerance that worked as attribute "epsilon".
retryTolerance <- function(run, epsilon, retries = 4L, factor = 10) {
  for (attempt in 0:retries) {
    result <- tryCatch(run(epsilon), error = function(e) e)
    if (!inherits(result, "error")) {
      attr(result, "epsilon") <- epsilon
      return(result)
    }
    if (!isSplitFailure(result) || attempt == retries) stop(result)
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
# means spread over [-1, 1], and mapped back: with means m = centre +
# spread * m' and weights w = total * w', the solution at level lambda is
# centre + spread * (the solution of the scaled problem at lambda * total /
# spread).
scaledProblem <- function(stats, settings) {
  W <- pairWeights(stats, settings$weights, settings$gamma, settings$W)
  total <- max(rowSums(W))
  if (!is.finite(total) || total <= 0) total <- 1
  low <- min(stats$mean)
  high <- max(stats$mean)
  centre <- (low + high) / 2
  spread <- (high - low) / 2
  if (!is.finite(spread) || spread <= 0) spread <- 1
  list(means = (stats$mean - centre) / spread, W = W / total,
       centre = centre, spread = spread, factor = total / spread)
}

# Equal means under "adaptive" give infinite weights, which the fusion tree
# cannot take; their finite stand-in (see bindTiedGroups) goes in as a user
# matrix.
finiteScheme <- function(stats, settings) {
  if (settings$weights == "adaptive" && settings$gamma > 0 &&
      anyDuplicated(stats$mean)) {
    settings$W <- pairWeights(stats, "adaptive", settings$gamma, NULL)
    settings$weights <- "personal"
  }
  settings
}

# The whole path. `stats` holds the sorted groups (columns mean, size,
# variance); `settings` the scheme, gamma, W (sorted like the groups),
# algorithm, mxSplitSize, epsilon and verbose. With a lambda list (in any
# order) the entry also evaluates the path there.
runPath <- function(stats, settings, lambda = numeric(0)) {
  lambda <- sort(unique(as.double(lambda)), decreasing = TRUE)
  if (identical(settings$algorithm, "nosplit")) {
    settings <- finiteScheme(stats, settings)
    opts <- engineOptions(settings$weights, settings$gamma, settings$W,
                          lambda, settings$verbose, settings$mxSplitSize,
                          settings$epsilon)
    out <- .Call(C_noSplit, as.double(stats$mean), as.double(stats$variance),
                 as.integer(stats$size), opts)
    attr(out, "epsilon") <- settings$epsilon
    return(out)
  }
  p <- scaledProblem(stats, settings)
  scaledLambda <- lambda * p$factor
  out <- retryTolerance(function(eps) {
    opts <- engineOptions("personal", settings$gamma, p$W, scaledLambda,
                          settings$verbose, settings$mxSplitSize, eps)
    .Call(C_withSplit, p$means, as.double(stats$variance),
          as.double(stats$size), opts)
  }, settings$epsilon)
  unscale <- function(table) {
    table$beta <- p$centre + p$spread * table$beta
    table$slope <- table$slope * p$spread * p$factor
    table
  }
  out$res <- unscale(out$res)
  out$res$lambda <- out$res$lambda / p$factor
  if (is.data.frame(out$pred)) {
    pred <- unscale(out$pred)
    # Levels a rounding error apart can scale to one level: each of them
    # gets that level's rows.
    first <- match(scaledLambda, scaledLambda)
    from <- match(pred$lambda, scaledLambda)
    rows <- unlist(lapply(seq_along(lambda), function(j) {
      which(from == first[j])
    }))
    level <- unlist(lapply(seq_along(lambda), function(j) {
      rep(lambda[j], sum(from == first[j]))
    }))
    pred <- pred[rows, , drop = FALSE]
    pred$lambda <- level
    rownames(pred) <- NULL
    out$pred <- pred
  }
  out
}

# Coefficients of the sorted groups at every level of `lambda` (any order,
# repeats allowed), read from the entry's prediction table, with the cluster
# that each group belongs to there. At a level where clusters fuse or split
# the table lists both the old and the new clusters; the walk writes newer
# clusters first, so the first row of a group is the cluster in force just
# above that level.
pathAt <- function(stats, settings, lambda) {
  K <- nrow(stats)
  levels <- sort(unique(as.double(lambda)), decreasing = TRUE)
  beta <- matrix(NA_real_, K, length(levels))
  cluster <- matrix(NA_integer_, K, length(levels))
  if (length(levels) > 0L) {
    pred <- runPath(stats, settings, levels)$pred
    rows <- predictionRows(pred)
    column <- match(rows$lambda, levels)
    first <- !duplicated(cbind(column, rows$group))
    index <- cbind(rows$group[first], column[first])
    beta[index] <- rows$beta[first]
    cluster[index] <- rows$node[first]
    # Number the clusters 1, 2, ... at every level, in order of their lowest
    # member, so that equal partitions get equal numbers.
    for (j in seq_along(levels)) {
      cluster[, j] <- match(cluster[, j], unique(cluster[, j]))
    }
  }
  at <- match(as.double(lambda), levels)
  list(beta = beta[, at, drop = FALSE], cluster = cluster[, at, drop = FALSE])
}

# One row per (cluster, level, member) from either kind of prediction table,
# with a number that tells the clusters apart.
predictionRows <- function(pred) {
  if (!is.data.frame(pred) || nrow(pred) == 0L) {
    return(data.frame(beta = numeric(0), lambda = numeric(0),
                      group = integer(0), node = integer(0)))
  }
  if (!is.null(pred$class)) {
    # Rows of one cluster at one level are consecutive, in increasing group
    # order, with one line (beta, slope).
    n <- nrow(pred)
    fresh <- c(TRUE, pred$class[-1L] <= pred$class[-n] |
                 pred$lambda[-1L] != pred$lambda[-n] |
                 pred$beta[-1L] != pred$beta[-n] |
                 pred$slope[-1L] != pred$slope[-n])
    data.frame(beta = pred$beta, lambda = pred$lambda, group = pred$class,
               node = cumsum(fresh))
  } else {
    width <- pred$iup - pred$idown + 1L
    row <- rep(seq_len(nrow(pred)), width)
    group <- sequence(width) + rep(pred$idown, width) - 1L
    data.frame(beta = pred$beta[row], lambda = pred$lambda[row],
               group = group, node = row)
  }
}

# Test error of one fold: the sum over the groups of test size times the
# squared distance between the fitted coefficient and the test mean, at every
# level of `lambda` (increasing). Training groups are sorted by mean; the
# test vectors follow them.
runFoldError <- function(train, test, settings, lambda) {
  if (identical(settings$algorithm, "nosplit")) {
    settings <- finiteScheme(train, settings)
    opts <- engineOptions(settings$weights, settings$gamma, settings$W,
                          lambda, FALSE, settings$mxSplitSize,
                          settings$epsilon)
    .Call(C_noSplitcv, as.double(train$mean), as.double(train$variance),
          as.integer(train$size), as.double(test$mean),
          as.integer(test$size), opts)
  } else {
    p <- scaledProblem(train, settings)
    err <- retryTolerance(function(eps) {
      opts <- engineOptions("personal", settings$gamma, p$W,
                            lambda * p$factor, FALSE, settings$mxSplitSize,
                            eps)
      .Call(C_Splitcv, p$means, as.double(train$variance),
            as.double(train$size), (as.double(test$mean) - p$centre) /
              p$spread, as.double(test$size), opts)
    }, settings$epsilon)
    as.vector(err) * p$spread^2
  }
}
