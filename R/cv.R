#' Cross-validation of the penalty level
#'
#' Splits the observations into folds within each group, fits the path on
#' all folds but one and measures the squared prediction error of the
#' held-out observations, for every fold and every \eqn{\lambda}.
#'
#' The error of a fold at \eqn{\lambda} is the mean over its held-out
#' observations of \eqn{(y_i - \hat\beta_{g(i)}(\lambda))^2}, where
#' \eqn{\hat\beta} comes from the path fitted without that fold. \code{cvm}
#' is the mean of the fold errors weighted by the fold sizes, that is the
#' mean squared prediction error per observation, and \code{cvsd} its
#' standard error, \eqn{\sqrt{\sum_f n_f (e_f - cvm)^2 / \sum_f n_f /
#' (F - 1)}} over the F folds with held-out observations (as in glmnet).
#'
#' Folds are drawn within each group, so every group of at least two
#' observations has training observations in every fold. A group whose
#' observations all fall in one fold (a group of one observation, or a
#' \code{foldid} that puts a whole group in one fold) cannot be fitted
#' without that fold; there it is left out of the training data, and its
#' held-out observations are not scored (their number is reported as
#' \code{unscored}).
#'
#' Folds run through \code{future.apply::future_lapply} when
#' \pkg{future.apply} is installed, under whatever \code{future::plan()}
#' is set (sequential by default), and through \code{lapply} otherwise. The
#' folds are drawn before they are dispatched and no random number is drawn
#' inside them, so the results are the same, fold for fold, under every
#' plan. A progress bar shows the folds in interactive sessions and with
#' \code{verbose = TRUE}.
#'
#' @inheritParams kelto
#' @param nfolds the number of folds (at least 2), when \code{foldid} is
#'   not given.
#' @param foldid the fold of every observation (integers or any labels); it
#'   overrides \code{nfolds}.
#' @param lambda the penalty levels to score; by default the event levels of
#'   the path on all data (at most 30 of them, spread over the numbers of
#'   clusters), three levels between each two consecutive ones and one
#'   level past the last.
#' @param verbose show a progress bar (and the progress of the fit on all
#'   data).
#' @param ... the fitting arguments of \code{\link{kelto}}: \code{weights},
#'   \code{gamma}, \code{W}, \code{split}, \code{mxSplitSize},
#'   \code{epsilon}.
#' @return An object of class \code{"cv.kelto"}: a list with \code{lambda}
#'   (increasing), \code{cvm}, \code{cvsd}, \code{cvup} and \code{cvlo}
#'   (\code{cvm} plus and minus \code{cvsd}), \code{nclusters} (of the fit on
#'   all data at each level), \code{lambda.min} (the level of the smallest
#'   \code{cvm}, the largest such level on ties), \code{lambda.1se} (the
#'   largest level whose \code{cvm} is within one standard error of the
#'   minimum), \code{cvraw} (the error of every fold, folds x levels),
#'   \code{foldid}, \code{unscored} and \code{fit}, the fit on all data.
#' @seealso \code{\link{plot.cv.kelto}}, \code{\link{coef.cv.kelto}}
#' @examples
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' cvfit
#' coef(cvfit)
#' @export
cv.kelto <- function(x, ...) UseMethod("cv.kelto")

#' @rdname cv.kelto
#' @export
cv.kelto.formula <- function(formula, data, subset,
                             na.action = stats::na.fail, ...) {
  call <- userCall(match.call(), "cv.kelto")
  frame <- groupFrame(match.call(expand.dots = FALSE), parent.frame())
  out <- cv.kelto.default(frame[[1L]], frame[[2L]], ...)
  out$call <- call
  out$fit$call <- call
  out$fit$terms <- attr(frame, "terms")
  out$fit$groupVariable <- names(frame)[2L]
  out
}

#' @rdname cv.kelto
#' @export
cv.kelto.default <- function(x, group, nfolds = 10L, foldid = NULL,
                             lambda = NULL, verbose = FALSE, ...) {
  call <- userCall(match.call(), "cv.kelto")
  verbose <- checkFlag(verbose, "verbose")
  group <- checkObservations(x, group)
  x <- as.double(x)
  fit <- kelto.default(x, group, verbose = verbose, ...)
  fit$call <- call
  N <- length(x)
  foldid <- if (is.null(foldid)) drawFolds(group, nfolds) else
    checkFolds(foldid, N)
  if (is.null(lambda)) lambda <- defaultGrid(fit$lambda[is.finite(fit$lambda)])
  lambda <- sort(unique(checkLambda(lambda)))
  folds <- sort(unique(foldid))
  if (length(folds) < 2L) {
    stop("'foldid' must hold at least two folds", call. = FALSE)
  }
  settings <- fit$settings
  settings$verbose <- FALSE
  job <- function(fold) {
    foldError(fold, x, group, foldid, settings, lambda)
  }
  parts <- runFolds(folds, job, progress = verbose || interactive())
  cvraw <- do.call(rbind, lapply(parts, `[[`, "error"))
  scored <- vapply(parts, `[[`, numeric(1), "scored")
  unscored <- sum(vapply(parts, `[[`, numeric(1), "unscored"))
  used <- scored > 0
  if (!any(used)) {
    stop("no held-out observation can be scored: every group lies in a ",
         "single fold", call. = FALSE)
  }
  w <- scored[used]
  raw <- cvraw[used, , drop = FALSE]
  cvm <- colSums(raw * w) / sum(w)
  cvsd <- if (sum(used) > 1L) {
    sqrt(colSums(w * sweep(raw, 2L, cvm)^2) / sum(w) / (sum(used) - 1L))
  } else {
    rep(NA_real_, length(lambda))
  }
  best <- choose1se(lambda, cvm, cvsd)
  dimnames(cvraw) <- list(as.character(folds), NULL)
  out <- list(lambda = lambda, cvm = cvm, cvsd = cvsd, cvup = cvm + cvsd,
              cvlo = cvm - cvsd, nclusters = unname(nclusters(fit, lambda)),
              lambda.min = best[["min"]], lambda.1se = best[["1se"]],
              cvraw = cvraw, foldid = foldid, unscored = unscored,
              fit = fit, call = call)
  class(out) <- "cv.kelto"
  out
}

# glmnet's choices: the largest level of the smallest error, and the largest
# level whose error is within one standard error of it.
choose1se <- function(lambda, cvm, cvsd) {
  lowest <- min(cvm, na.rm = TRUE)
  atMin <- which(cvm <= lowest)
  lambdaMin <- max(lambda[atMin])
  sdMin <- cvsd[match(lambdaMin, lambda)]
  if (is.na(sdMin)) sdMin <- 0
  c(min = lambdaMin, "1se" = max(lambda[cvm <= lowest + sdMin]))
}

# The event levels, a few levels between consecutive ones (the error is a
# quadratic in lambda there, whose minimum may lie inside) and one level past
# the last. Long paths get about a hundred levels, spread evenly over the
# numbers of clusters.
defaultGrid <- function(knots) {
  knots <- sort(unique(knots))
  if (length(knots) < 2L) return(c(0, 1))
  if (length(knots) > 30L) {
    knots <- unique(knots[round(seq(1, length(knots), length.out = 30L))])
  }
  lower <- knots[-length(knots)]
  between <- as.vector(outer(diff(knots), c(0.25, 0.5, 0.75)) + lower)
  sort(unique(c(knots, between, max(knots) * 1.25)))
}

# Within every group, the observations are shuffled and dealt to the folds
# in turn; the deal goes on from group to group so that the folds also have
# nearly equal sizes overall.
drawFolds <- function(group, nfolds) {
  N <- length(group)
  if (!is.numeric(nfolds) || length(nfolds) != 1L || !is.finite(nfolds) ||
      nfolds < 2 || nfolds != round(nfolds)) {
    stop("'nfolds' must be a whole number, at least 2", call. = FALSE)
  }
  if (nfolds > N) {
    stop("'nfolds' (", nfolds, ") exceeds the number of observations (", N,
         ")", call. = FALSE)
  }
  start <- sample.int(nfolds, 1L) - 1L
  order <- unlist(lapply(split(seq_len(N), group), function(i) {
    i[sample.int(length(i))]
  }), use.names = FALSE)
  foldid <- integer(N)
  foldid[order] <- (seq_len(N) - 1L + start) %% nfolds + 1L
  foldid
}

checkFolds <- function(foldid, N) {
  if (length(foldid) != N || anyNA(foldid)) {
    stop("'foldid' must give the fold of every observation (", N,
         "), without missing values", call. = FALSE)
  }
  as.integer(factor(foldid))
}

# The error of one fold at every level, plus the number of held-out
# observations it scores and of those it cannot score. The fold's path comes
# from the same runner as every fit.
foldError <- function(fold, x, group, foldid, settings, lambda) {
  test <- foldid == fold
  K <- nlevels(group)
  g <- as.integer(group)
  train <- groupSummaries(x[!test], g[!test], K)
  held <- groupSummaries(x[test], g[test], K)
  kept <- which(train$size > 0L)
  scored <- test & (train$size > 0L)[g]
  checkFoldWeights(train[kept, , drop = FALSE], settings, fold)
  engine <- settings
  engine$mxSplitSize <- min(settings$mxSplitSize, length(kept))
  problem <- sortedProblem(train[kept, , drop = FALSE],
                           if (!is.null(settings$W))
                             settings$W[kept, kept, drop = FALSE])
  path <- runPath(problem, engine)$path
  order <- kept[problem$order]
  testSize <- held$size[order]
  testMean <- ifelse(testSize > 0L, held$mean[order], 0)
  err <- nativeErrors(path, lambda, testMean, testSize)
  # The engine's coefficients meet the held-out group means; the spread of
  # the held-out observations around those means completes the squared
  # error of every observation.
  spread <- sum(ifelse(testSize > 0L, held$variance[order] * (testSize - 1L),
                       0))
  n <- sum(scored)
  list(error = if (n > 0L) (err + spread) / n else
         rep(NA_real_, length(lambda)),
       scored = n, unscored = sum(test) - n)
}

# Means, sizes and variances of the groups 1..K of the observations `x`
# with group codes `g` (NA mean, 0 variance for a group without any). The
# means and variances take a second pass over the deviations, as mean() and
# var() do, so that they are as close to exact as sums allow.
groupSummaries <- function(x, g, K) {
  size <- tabulate(g, K)
  sums <- numeric(K)
  present <- size > 0L
  total <- rowsum(x, g, reorder = TRUE)
  codes <- as.integer(rownames(total))
  sums[codes] <- total
  mean <- ifelse(present, sums / pmax(size, 1L), NA_real_)
  deviation <- x - mean[g]
  squares <- numeric(K)
  sq <- rowsum(deviation * deviation, g, reorder = TRUE)
  squares[codes] <- sq
  shift <- numeric(K)
  sh <- rowsum(deviation, g, reorder = TRUE)
  shift[codes] <- sh
  mean <- mean + ifelse(present, shift / pmax(size, 1L), 0)
  variance <- ifelse(size > 1L,
                     (squares - shift * shift / pmax(size, 1L)) /
                       pmax(size - 1L, 1L), 0)
  newFrame(mean = mean, size = size, variance = variance)
}

# The training groups of a fold must give finite weights, as the groups of
# the whole data must.
checkFoldWeights <- function(train, settings, fold) {
  if (settings$weights == "ttest" && sum(train$size == 1L) > 1L) {
    stop("fold ", fold, ": under the \"ttest\" scheme the training data ",
         "may hold at most one group of a single observation; use fewer ",
         "folds or another scheme", call. = FALSE)
  }
}

# Runs the folds, in parallel through the future framework when it is
# installed, in batches so that a progress bar can follow them.
runFolds <- function(folds, job, progress) {
  useFuture <- requireNamespace("future.apply", quietly = TRUE)
  batch <- if (useFuture) max(1L, future::nbrOfWorkers()) else 1L
  if (!is.finite(batch)) batch <- length(folds)
  bar <- NULL
  if (progress) {
    bar <- utils::txtProgressBar(min = 0, max = length(folds), style = 3)
    on.exit(close(bar))
  }
  out <- vector("list", length(folds))
  done <- 0L
  while (done < length(folds)) {
    idx <- seq.int(done + 1L, min(length(folds), done + batch))
    out[idx] <- if (useFuture) {
      future.apply::future_lapply(folds[idx], job, future.seed = FALSE)
    } else {
      lapply(folds[idx], job)
    }
    done <- max(idx)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  out
}

#' @rdname cv.kelto
#' @param digits significant digits to print.
#' @export
print.cv.kelto <- function(x, digits = max(3L, getOption("digits") - 3L),
                           ...) {
  cat("Cross-validated pairwise fused one-way ANOVA path\n")
  if (!is.null(x$call)) {
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  }
  cat(sprintf("%d folds, %d levels of lambda\n", nrow(x$cvraw),
              length(x$lambda)))
  if (x$unscored > 0) {
    cat(sprintf("%d held-out observations not scored (their group had no training observation)\n",
                x$unscored))
  }
  at <- match(c(x$lambda.min, x$lambda.1se), x$lambda)
  table <- data.frame(lambda = x$lambda[at], mse = x$cvm[at],
                      se = x$cvsd[at], nclusters = x$nclusters[at],
                      row.names = c("min", "1se"))
  cat("Mean squared prediction error:\n")
  print(table, digits = digits)
  invisible(x)
}

cvLevel <- function(object, lambda) {
  if (is.character(lambda)) {
    lambda <- match.arg(lambda, c("lambda.1se", "lambda.min"))
    return(object[[lambda]])
  }
  lambda
}

#' Coefficients and predictions at a cross-validated level
#'
#' As \code{\link{coef.kelto}} and \code{\link{predict.kelto}} on the fit
#' on all data, at \code{lambda.1se} by default (or \code{lambda.min}, or
#' any levels).
#'
#' @param object a result of \code{\link{cv.kelto}}.
#' @param lambda "lambda.1se", "lambda.min" or numeric levels.
#' @param newdata as in \code{\link{predict.kelto}}.
#' @param ... not used.
#' @return A matrix, as from \code{\link{coef.kelto}} or
#'   \code{\link{predict.kelto}}.
#' @examples
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' coef(cvfit, lambda = "lambda.min")
#' predict(cvfit, newdata = c("A", "C"))
#' @export
coef.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  coef.kelto(object$fit, cvLevel(object, lambda))
}

#' @rdname coef.cv.kelto
#' @export
predict.cv.kelto <- function(object, newdata, lambda = "lambda.1se", ...) {
  predict.kelto(object$fit, newdata, cvLevel(object, lambda))
}

#' @rdname coef.cv.kelto
#' @export
clusters.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  clusters.kelto(object$fit, cvLevel(object, lambda))
}

#' @rdname coef.cv.kelto
#' @export
nclusters.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  nclusters.kelto(object$fit, cvLevel(object, lambda))
}

#' @rdname coef.cv.kelto
#' @export
members.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  members.kelto(object$fit, cvLevel(object, lambda))
}

#' Plot the cross-validation curve
#'
#' The mean squared prediction error against \eqn{\lambda}, with error bars
#' of one standard error, the number of clusters along the top, and dotted
#' lines at \code{lambda.min} and \code{lambda.1se}.
#'
#' @param x a result of \code{\link{cv.kelto}}.
#' @param log draw \eqn{\lambda} on a logarithmic axis (levels at 0 are left
#'   out).
#' @param xlab,ylab,main axis labels and title.
#' @param ... further graphical parameters for \code{plot}.
#' @return \code{x}, invisibly.
#' @examples
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' plot(cvfit)
#' @export
plot.cv.kelto <- function(x, log = FALSE, xlab = expression(lambda),
                          ylab = "mean squared prediction error",
                          main = NULL, ...) {
  log <- checkFlag(log, "log")
  keep <- if (log) x$lambda > 0 else rep(TRUE, length(x$lambda))
  lambda <- x$lambda[keep]
  lo <- x$cvlo[keep]
  up <- x$cvup[keep]
  ylim <- range(c(lo, up, x$cvm[keep]), na.rm = TRUE)
  graphics::plot(lambda, x$cvm[keep], type = "n", ylim = ylim,
                 log = if (log) "x" else "", xlab = xlab, ylab = ylab,
                 main = main, ...)
  ok <- is.finite(lo) & is.finite(up) & up > lo
  graphics::arrows(lambda[ok], lo[ok], lambda[ok], up[ok], angle = 90,
                   code = 3, length = 0.03, col = "grey55")
  graphics::points(lambda, x$cvm[keep], pch = 20, col = "firebrick")
  graphics::abline(v = c(x$lambda.min, x$lambda.1se), lty = 3)
  graphics::axis(3L, at = lambda, labels = x$nclusters[keep], tick = FALSE,
                 line = -0.5, cex.axis = 0.7)
  invisible(x)
}
