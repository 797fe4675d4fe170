#' Cross-validation of the penalty level
#'
#' Splits the observations into folds within each group, fits the path on
#' all folds but one and measures the squared prediction error of the
#' held-out observations, for every fold and every \eqn{\lambda}.
#'
#' The error of a fold at \eqn{\lambda} is the mean over its held-out
#' observations of \eqn{(y_i - \hat\beta_{g(i)}(\lambda))^2}{(y_i -
#' b_g(i)(lambda))^2}, where g(i) is the group of observation i and the
#' coefficient \eqn{\hat\beta}{b} comes from the path fitted without that
#' fold. \code{cvm}
#' is the mean of the fold errors weighted by the fold sizes, that is the
#' mean squared prediction error per observation, and \code{cvsd} its
#' standard error, \eqn{\sqrt{\sum_f n_f (e_f - cvm)^2 / \sum_f n_f /
#' (F - 1)}}{sqrt(sum_f n_f (e_f - cvm)^2 / sum_f n_f / (F - 1))}, with
#' \eqn{e_f} the error and \eqn{n_f} the number of scored observations of
#' fold f, over the F folds with held-out observations (as in glmnet).
#'
#' Two curves are scored on the same folds and levels: the penalised one,
#' which predicts a held-out observation by its group's coefficient, and
#' the refitted ("relaxed") one, which predicts it by the mean of the
#' training observations of its group's cluster at that level (see
#' \code{relax} in \code{\link{coef.kelto}}). A fold holds a share c of the
#' observations, and its path reaches the partitions of the path on all
#' data at other levels: at \eqn{\lambda / c} under the schemes whose
#' weights are products of sizes ("default", "laplace", "gaussian",
#' "adaptive"), \eqn{\lambda \sqrt{c}}{lambda sqrt(c)} under "naivettest",
#' "ttest" and "welch", \eqn{\lambda c} under "personal": there the
#' fold's objective is c times that of the data at \eqn{\lambda}, so when
#' its group means are those of all data its coefficients are those of the
#' fit on all data at \eqn{\lambda}. Both curves score each fold at that
#' level, so that what they score at \eqn{\lambda} is the model the fit on
#' all data has there. Along the path the partitions
#' are the models, and the refitted curve scores each partition without the
#' shrinkage of the penalty, which otherwise makes every fusion pay for
#' its bias, so that the penalised curve tends to choose little or no
#' fusion. \code{relax} says which curve chooses \code{lambda.min} and
#' \code{lambda.1se} and fills \code{cvm}, \code{cvsd}, \code{cvraw};
#' both are kept in \code{curves}.
#'
#' Folds are drawn within each group, so every group of at least two
#' observations has training observations in every fold. A group whose
#' observations all fall in one fold (a group of one observation, or a
#' \code{foldid} that puts a whole group in one fold) cannot be fitted
#' without that fold; there it is left out of the training data, and its
#' held-out observations are not scored (their number is reported as
#' \code{unscored}).
#'
#' Under a \code{future::plan()} with several workers (and
#' \pkg{future.apply} installed) the folds go out through
#' \code{future.apply::future_lapply}, in one chunk per worker; with one
#' worker (the sequential plan, or future not in use) they run in this
#' process and no future is created. The folds are drawn before they are
#' dispatched and no random number is drawn inside them, so the results are
#' the same, fold for fold, under every plan. A progress bar shows the folds in interactive sessions and with
#' \code{verbose = TRUE}.
#'
#' On a database table (\code{data} a dbplyr lazy table, see
#' \code{\link{kelto}}) the folds are drawn in the database, from
#' constants drawn from R's random numbers (so \code{set.seed()} makes
#' them reproducible): within each group the rows are ranked by the
#' response, the ranks shuffled by a hash of those constants and dealt to
#' the folds in turn, the deal going on from group to group as on a data
#' frame. One query fetches the counts and sums of every group in every
#' fold, and the folds then run as on a data frame. \code{foldid} of the
#' result is then the lazy table of the rows with their \code{fold}:
#' collected, it gives the same folds on the data frame.
#'
#' @inheritParams kelto
#' @param nfolds the number of folds (at least 2), when \code{foldid} is
#'   not given.
#' @param foldid the fold of every observation (integers or any labels); it
#'   overrides \code{nfolds}. Not with a database table, whose folds are
#'   drawn in the database.
#' @param lambda the penalty levels to score; by default the event levels of
#'   the path on all data (at most 30 of them, spread over the numbers of
#'   clusters), three levels between each two consecutive ones and one
#'   level past the last.
#' @param relax choose the level by the refitted curve (\code{TRUE}) or by
#'   the penalised one (\code{FALSE}); \code{coef} and \code{predict} of the
#'   result then give refitted or penalised coefficients.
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
#'   \code{foldid} (on a database table, the lazy table of its rows with
#'   their fold), \code{unscored}, \code{relax}, \code{curves} (a list of
#'   two, \code{penalised} and \code{relaxed}, each with its own
#'   \code{cvm}, \code{cvsd}, \code{cvup}, \code{cvlo}, \code{lambda.min},
#'   \code{lambda.1se} and \code{cvraw}) and \code{fit}, the fit on all
#'   data.
#' @seealso \code{\link{plot.cv.kelto}}, \code{\link{coef.cv.kelto}}
#' @examples
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' cvfit
#' coef(cvfit)
#' @export
cv.kelto <- function(x, ...) UseMethod("cv.kelto")

#' @rdname cv.kelto
#' @export
cv.kelto.formula <- function(formula, data, subset, na.action, ...) {
  call <- userCall(match.call(), "cv.kelto")
  mf <- match.call(expand.dots = FALSE)
  if (!missing(data) && isLazyTable(data)) {
    return(cvTable(formula, data, callNaAction(mf, parent.frame()),
                   mf$subset, parent.frame(), call, ...))
  }
  frame <- groupFrame(mf, parent.frame())
  out <- cv.kelto.default(frame[[1L]], frame[[2L]], ...)
  out$call <- call
  out$fit <- describeFrame(out$fit, frame)
  out$fit$call <- call
  out
}

#' @rdname cv.kelto
#' @export
cv.kelto.default <- function(x, group, nfolds = 10L, foldid = NULL,
                             lambda = NULL, relax = TRUE, verbose = FALSE,
                             ...) {
  call <- userCall(match.call(), "cv.kelto")
  verbose <- checkFlag(verbose, "verbose")
  relax <- checkFlag(relax, "relax")
  group <- checkObservations(x, group)
  x <- as.double(x)
  fit <- kelto.default(x, group, verbose = verbose, ...)
  fit$call <- call
  N <- length(x)
  foldid <- if (is.null(foldid)) drawFolds(group, nfolds) else
    checkFolds(foldid, N)
  K <- nlevels(group)
  g <- as.integer(group)
  partOf <- function(fold) nativeFoldMoments(x, g, K, foldid, fold)
  cvFolds(fit, which(tabulate(foldid) > 0L), partOf, lambda, relax, verbose,
          foldid, call)
}

# The cross-validation of `fit` over `folds`, whose training and held-out
# group summaries `partOf(fold)` gives (from observations or from a
# database's sums alike).
cvFolds <- function(fit, folds, partOf, lambda, relax, verbose, foldid,
                    call) {
  if (is.null(lambda)) lambda <- defaultGrid(fit$lambda[is.finite(fit$lambda)])
  lambda <- increasing(unique(checkLambda(lambda)))
  if (length(folds) < 2L) {
    argumentError("'foldid' must hold at least two folds")
  }
  settings <- fit$settings
  settings$verbose <- FALSE
  # The thread counts are looked up by the first fold where the folds run,
  # once per process (a future worker has its own, as its chunk arrives with
  # `threads` unset): the folds' fits' and the evaluations' at many levels.
  threads <- NULL
  job <- function(fold) {
    if (is.null(threads)) {
      threads <<- engineThreads(settings$threads)
      settings$threads <<- fitThreads(settings, nrow(fit$groups))
    }
    part <- partOf(fold)
    foldError(fold, part$train, part$held, settings, lambda, threads)
  }
  parts <- runTasks(folds, job, progress = verbose || interactive())
  scored <- vapply(parts, `[[`, numeric(1), "scored")
  unscored <- sum(vapply(parts, `[[`, numeric(1), "unscored"))
  if (!any(scored > 0)) {
    keltoError("kelto_cv_error",
               "no held-out observation can be scored: every group lies in a ",
               "single fold")
  }
  curves <- list(penalised = cvCurve(parts, "error", scored, folds, lambda),
                 relaxed = cvCurve(parts, "relaxed", scored, folds, lambda))
  chosen <- curves[[if (relax) "relaxed" else "penalised"]]
  out <- list(lambda = lambda, cvm = chosen$cvm, cvsd = chosen$cvsd,
              cvup = chosen$cvup, cvlo = chosen$cvlo,
              nclusters = pathClusterCount(fit$nodes, lambda),
              lambda.min = chosen$lambda.min, lambda.1se = chosen$lambda.1se,
              cvraw = chosen$cvraw, foldid = foldid, unscored = unscored,
              relax = relax, curves = curves, fit = fit, call = call)
  class(out) <- "cv.kelto"
  out
}

# One curve from the fold errors `parts[[f]][[what]]`: the mean error per
# scored observation, its standard error and glmnet's two choices.
cvCurve <- function(parts, what, scored, folds, lambda) {
  cvraw <- matrix(unlist(lapply(parts, `[[`, what)), nrow = length(parts),
                  byrow = TRUE)
  used <- scored > 0
  w <- scored[used]
  raw <- cvraw[used, , drop = FALSE]
  cvm <- colSums(raw * w) / sum(w)
  cvsd <- if (sum(used) > 1L) {
    deviation <- raw - rep(cvm, each = nrow(raw))
    sqrt(colSums(w * deviation^2) / sum(w) / (sum(used) - 1L))
  } else {
    rep(NA_real_, length(lambda))
  }
  best <- choose1se(lambda, cvm, cvsd)
  dimnames(cvraw) <- list(as.character(folds), NULL)
  list(cvm = cvm, cvsd = cvsd, cvup = cvm + cvsd, cvlo = cvm - cvsd,
       lambda.min = best[["min"]], lambda.1se = best[["1se"]],
       cvraw = cvraw)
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
  knots <- increasing(unique(knots))
  if (length(knots) < 2L) return(c(0, 1))
  if (length(knots) > 30L) {
    knots <- unique(knots[round(seq(1, length(knots), length.out = 30L))])
  }
  lower <- knots[-length(knots)]
  between <- as.vector(outer(diff(knots), c(0.25, 0.5, 0.75)) + lower)
  increasing(unique(c(knots, between, max(knots) * 1.25)))
}

# Within every group, the observations are shuffled and dealt to the folds
# in turn; the deal goes on from group to group so that the folds also have
# nearly equal sizes overall. The deal starts at fold sample.int(nfolds, 1)
# and shuffles each group as sample.int() would, so a seed gives the same
# folds as it always did.
drawFolds <- function(group, nfolds) {
  N <- length(group)
  checkFoldCount(nfolds)
  if (nfolds > N) {
    argumentError("'nfolds' (", nfolds, ") exceeds the number of ",
                  "observations (", N, ")")
  }
  foldid <- nativeDealFolds(group, nfolds)
  # The fold numbers are of the type of `nfolds`, as they have always been.
  if (is.double(nfolds)) foldid <- as.double(foldid)
  foldid
}

checkFoldCount <- function(nfolds) {
  if (!is.numeric(nfolds) || length(nfolds) != 1L || !is.finite(nfolds) ||
      nfolds < 2 || nfolds != round(nfolds)) {
    argumentError("'nfolds' must be a whole number, at least 2")
  }
}

checkFolds <- function(foldid, N) {
  if (length(foldid) != N || anyNA(foldid)) {
    argumentError("'foldid' must give the fold of every observation (", N,
                  "), without missing values")
  }
  as.integer(factor(foldid))
}

# The error of one fold at every level (increasing), of the penalised
# coefficients (`error`) and of the refitted cluster means (`relaxed`),
# plus the number of held-out observations it scores and of those it cannot
# score, from the group summaries of its training and held-out
# observations. The fold's path comes from the same runner as every fit;
# `threads` is the count of the evaluations at many levels.
foldError <- function(fold, train, held, settings, lambda,
                      threads = engineThreads(settings$threads)) {
  K <- length(train$size)
  kept <- which(train$size > 0L)
  fitted <- if (length(kept) < K) lapply(train, `[`, kept) else train
  checkFoldWeights(fitted, settings, fold)
  engine <- settings
  engine$mxSplitSize <- min(settings$mxSplitSize, length(kept))
  engine$threads <- fitThreads(settings, length(kept))
  problem <- sortedProblem(fitted,
                           if (!is.null(settings$W))
                             settings$W[kept, kept, drop = FALSE])
  path <- runPath(problem, engine)$path
  order <- kept[problem$order]
  testSize <- held$size[order]
  testMean <- held$mean[order]
  testMean[testSize == 0L] <- 0
  at <- trainingLevels(lambda, settings$weights, fitted$size,
                       fitted$size + held$size[kept])
  errors <- nativeFoldErrors(path, at$levels, testMean, testSize,
                             train$mean[order], train$size[order], threads)
  err <- errors$error[at$column]
  refitErr <- errors$relaxed[at$column]
  # The engine's coefficients meet the held-out group means; the spread of
  # the held-out observations around those means completes the squared
  # error of every observation.
  within <- held$variance[order] * (testSize - 1L)
  within[testSize == 0L] <- 0
  spread <- sum(within)
  # Held-out observations of groups with training observations are scored.
  n <- sum(held$size[kept])
  perObservation <- function(e) {
    if (n > 0L) (e + spread) / n else rep(NA_real_, length(lambda))
  }
  list(error = perObservation(err), relaxed = perObservation(refitErr),
       scored = n, unscored = sum(held$size) - n)
}

# The levels of a training path whose partitions correspond to `lambda` on
# all data. With the training sizes a share c of the full ones, the fit
# term shrinks by c and the weights by c^a, a = 2 for the schemes of
# products of sizes, 1/2 for the t-like ones and 0 for a fixed matrix; the
# training path at lambda c^(1 - a) is then the path on all data at lambda,
# when the means are the same ("ttest" nearly so: its pooled variances
# count n - 1). Scored at the same levels as the fit on all data, a fold
# would answer for that fit at lambda c^(a - 1): refitted errors, which
# jump where the partition changes, would score other partitions than the
# ones chosen, and penalised ones a fit shrunk less (under products of
# sizes) or more (under a fixed matrix) than the one chosen. `lambda` is
# increasing; returns the distinct increasing levels and, for each of
# `lambda`, its column among them.
trainingLevels <- function(lambda, weights, trainSize, fullSize) {
  power <- switch(weights, naivettest = , ttest = , welch = 0.5,
                  personal = 0, 2)
  share <- sum(as.double(trainSize)) / sum(as.double(fullSize))
  scaled <- lambda * share^(1 - power)
  # A positive factor keeps increasing levels in order; rounding may make
  # neighbours equal, and those share one column.
  new <- c(TRUE, scaled[-1L] != scaled[-length(scaled)])
  list(levels = scaled[new], column = cumsum(new))
}

# Means, sizes and variances of the groups 1..K of the observations `x`
# with group codes `g` (NA mean, 0 variance for a group without any). The
# means and variances take a second pass over the deviations, as mean() and
# var() do, so that they are as close to exact as sums allow.
groupSummaries <- function(x, g, K) {
  nativeGroupMoments(x, g, K)
}

# The training groups of a fold must give finite weights, as the groups of
# the whole data must.
checkFoldWeights <- function(train, settings, fold) {
  if (settings$weights == "ttest" && sum(train$size == 1L) > 1L) {
    keltoError("kelto_cv_error",
               "fold ", fold, ": under the \"ttest\" scheme the training data ",
               "may hold at most one group of a single observation; use fewer ",
               "folds or another scheme")
  }
}

#' @rdname cv.kelto
#' @param digits significant digits to print.
#' @export
print.cv.kelto <- function(x, digits = max(3L, getOption("digits") - 3L),
                           ...) {
  cat("Cross-validated pairwise fused one-way ANOVA path\n")
  printCall(x$call)
  cat(sprintf("%d folds, %d levels of lambda\n", nrow(x$cvraw),
              length(x$lambda)))
  printDropped(x$fit)
  if (x$unscored > 0) {
    cat(sprintf("%d held-out observations not scored (their group had no training observation)\n",
                x$unscored))
  }
  at <- match(c(x$lambda.min, x$lambda.1se), x$lambda)
  table <- data.frame(lambda = x$lambda[at], mse = x$cvm[at],
                      se = x$cvsd[at], nclusters = x$nclusters[at],
                      row.names = c("min", "1se"))
  cat("Mean squared prediction error of the ",
      if (isTRUE(x$relax)) "refitted cluster means" else
        "penalised coefficients", ":\n", sep = "")
  print(table, digits = digits)
  invisible(x)
}

cvLevel <- function(object, lambda) {
  if (is.character(lambda)) {
    choices <- c("lambda.1se", "lambda.min")
    chosen <- if (length(lambda) == 1L) pmatch(lambda, choices)
    if (length(chosen) != 1L || is.na(chosen)) {
      argumentError("'lambda' must be \"lambda.1se\", \"lambda.min\" or ",
                    "levels")
    }
    return(object[[choices[chosen]]])
  }
  lambda
}

#' Coefficients and predictions at a cross-validated level
#'
#' As \code{\link{coef.kelto}} and \code{\link{predict.kelto}} on the fit
#' on all data, at \code{lambda.1se} by default (or \code{lambda.min}, or
#' any levels): the refitted cluster means when the levels were chosen by
#' the refitted curve (\code{relax = TRUE} in \code{\link{cv.kelto}}), the
#' penalised coefficients otherwise.
#'
#' @param object a result of \code{\link{cv.kelto}}.
#' @param lambda "lambda.1se", "lambda.min" or numeric levels.
#' @param relax refitted (\code{TRUE}) or penalised coefficients.
#' @param newdata as in \code{\link{predict.kelto}}.
#' @param ... nothing: an argument these do not take is an error.
#' @return A matrix, as from \code{\link{coef.kelto}} or
#'   \code{\link{predict.kelto}}.
#' @examples
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' coef(cvfit, lambda = "lambda.min")
#' predict(cvfit, newdata = c("A", "C"))
#' @export
coef.cv.kelto <- function(object, lambda = "lambda.1se",
                          relax = isTRUE(object$relax), ...) {
  checkNoExtra(...)
  coef.kelto(object$fit, cvLevel(object, lambda), relax)
}

#' @rdname coef.cv.kelto
#' @export
predict.cv.kelto <- function(object, newdata, lambda = "lambda.1se",
                             relax = isTRUE(object$relax), ...) {
  checkNoExtra(...)
  predict.kelto(object$fit, newdata, cvLevel(object, lambda), relax)
}

#' @rdname coef.cv.kelto
#' @export
clusters.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  checkNoExtra(...)
  clusters.kelto(object$fit, cvLevel(object, lambda))
}

#' @rdname coef.cv.kelto
#' @export
nclusters.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  checkNoExtra(...)
  nclusters.kelto(object$fit, cvLevel(object, lambda))
}

#' @rdname coef.cv.kelto
#' @export
members.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  checkNoExtra(...)
  members.kelto(object$fit, cvLevel(object, lambda))
}
