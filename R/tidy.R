#' Data frames of a path
#'
#' \code{as.data.frame} turns the path into a data frame in long format:
#' one row per level and group, with the group's coefficient and cluster.
#' At the default levels (0 and the event levels) it holds the whole path,
#' which is linear in between.
#'
#' The coefficient matrix of \code{\link{coef.kelto}} is an ordinary matrix
#' (groups x levels), which \code{as.data.frame} turns into one column per
#' level; \code{as.data.frame(fit, lambda = ...)} gives the same
#' coefficients in long format.
#'
#' @param x a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}.
#' @param row.names,optional not used (the rows are numbered).
#' @param lambda the levels; by default 0 and the event levels.
#' @param relax give the refitted cluster means instead of the penalised
#'   coefficients.
#' @param ... not used.
#' @return A data frame with the columns \code{lambda}, \code{group} (the
#'   label), \code{coefficient} and \code{cluster} (numbered as by
#'   \code{\link{clusters}}), ordered by level (in the order given) and,
#'   within a level, by group in the order of the labels.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' head(as.data.frame(fit))
#' as.data.frame(fit, lambda = c(0.05, 0.1), relax = TRUE)
#' @export
as.data.frame.kelto <- function(x, row.names = NULL, optional = FALSE,
                                lambda = x$lambda, relax = FALSE, ...) {
  longPath(x, lambda, relax, "coefficient")
}

# The path at `lambda` in long format, its coefficient column named
# `value`.
longPath <- function(object, lambda, relax, value) {
  relax <- checkFlag(relax, "relax")
  lambda <- checkLambda(lambda)
  rows <- as.double(nrow(object$groups)) * length(lambda)
  if (rows > .Machine$integer.max) {
    keltoError("kelto_size_error",
               "the path in long format would have ", format(rows), " rows (",
               nrow(object$groups), " groups x ", length(lambda),
               " levels), more than a data frame holds; give fewer levels ",
               "in 'lambda'")
  }
  at <- evaluatePath(object, lambda, cluster = TRUE, relax = relax)
  cluster <- at$cluster
  beta <- at$beta
  K <- nrow(beta)
  out <- data.frame(lambda = rep(lambda, each = K),
                    group = rep(object$groups$label, length(lambda)),
                    coefficient = as.vector(beta),
                    cluster = as.vector(cluster), stringsAsFactors = FALSE)
  names(out)[3L] <- value
  out
}

#' Tidy summaries of fits and cross-validations
#'
#' Methods of the generics \code{tidy}, \code{glance} and \code{augment}
#' of the \pkg{generics} package, which \pkg{broom} uses: so they answer
#' \code{broom::tidy(fit)} as well.
#'
#' \code{tidy} of a fit gives the path in long format (one row per group
#' and level); \code{glance} one row describing the fit at one level
#' (number of clusters, likelihood, criteria, see
#' \code{\link{kelto_criteria}}); \code{augment} one row per observation
#' with its fitted value, residual and cluster at that level. By default
#' that level is the one BIC chooses among the refitted partitions, and the
#' fitted values are the refitted cluster means (\code{relax = TRUE}), as
#' for \code{\link{logLik.kelto}}.
#'
#' \code{augment} without \code{data} or \code{newdata} needs a fit made
#' from observations; with them it predicts from the grouping variable that
#' they hold (and gives residuals when they hold the response too).
#'
#' \code{tidy} of a cross-validation gives its curve, \code{glance} its
#' chosen levels.
#'
#' @param x a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}, or
#'   a result of \code{\link{cv.kelto}}.
#' @param lambda for \code{tidy} of a fit, the levels (by default 0 and the
#'   event levels); for \code{glance} and \code{augment}, one level or
#'   "BIC", "AIC" or "GCV" for the level that the criterion chooses.
#' @param relax refitted cluster means (\code{TRUE}) or penalised
#'   coefficients (\code{FALSE}).
#' @param data,newdata a data frame holding the grouping variable of the
#'   formula (or a vector of group labels); \code{augment} adds its columns
#'   to it.
#' @param ... not used.
#' @return Data frames. \code{tidy} of a fit: \code{group}, \code{lambda},
#'   \code{estimate}, \code{cluster}. \code{glance} of a fit:
#'   \code{lambda}, \code{nclusters}, \code{ngroups}, \code{nobs},
#'   \code{sigma} (the residual standard deviation, with N - nclusters
#'   degrees of freedom), \code{logLik}, \code{AIC}, \code{BIC},
#'   \code{GCV}, \code{deviance}, \code{df.residual}. \code{augment}: the
#'   response and the group (or the columns of \code{data} or
#'   \code{newdata}), then \code{.fitted}, \code{.resid} (where the
#'   response is known) and \code{.cluster}. \code{tidy} of a
#'   cross-validation: \code{lambda}, \code{estimate} (the mean squared
#'   prediction error), \code{std.error}, \code{conf.low},
#'   \code{conf.high}, \code{nclusters}; \code{glance}: \code{lambda.min},
#'   \code{lambda.1se}, \code{nobs}, \code{nfolds}.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' head(tidy(fit))
#' glance(fit)
#' head(augment(fit, data = InsectSprays))
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' head(tidy(cvfit))
#' glance(cvfit)
#' @name tidy.kelto
#' @export
tidy.kelto <- function(x, lambda = x$lambda, relax = FALSE, ...) {
  out <- longPath(x, lambda, relax, "estimate")
  out[c("group", "lambda", "estimate", "cluster")]
}

#' @rdname tidy.kelto
#' @export
glance.kelto <- function(x, lambda = "BIC", relax = TRUE, ...) {
  at <- levelFit(x, lambda, relax)
  score <- levelScore(x, at)
  N <- nobs.kelto(x)
  data.frame(lambda = at$lambda, nclusters = at$df,
             ngroups = nrow(x$groups), nobs = N,
             sigma = if (N > at$df) sqrt(score$rss / (N - at$df)) else NA,
             logLik = score$logLik, AIC = score$AIC, BIC = score$BIC,
             GCV = score$GCV, deviance = score$rss,
             df.residual = as.integer(N - at$df))
}

#' @rdname tidy.kelto
#' @export
augment.kelto <- function(x, data = NULL, newdata = NULL, lambda = "BIC",
                          relax = TRUE, ...) {
  at <- levelFit(x, lambda, relax)
  if (!is.null(newdata)) data <- newdata
  if (is.null(data)) {
    index <- observationIndex(x, "augment() without 'data'")
    names <- modelNames(x)
    out <- data.frame(x$y, x$groups$label[index], stringsAsFactors = FALSE)
    names(out) <- names
    response <- as.double(x$y)
  } else {
    labels <- labelsOf(x, data)
    index <- match(labels, x$groups$label)
    if (anyNA(index)) {
      unknown <- unique(labels[is.na(index)])
      argumentError("'data' holds groups that the fit does not know: ",
                    paste(utils::head(unknown, 5L), collapse = ", "),
                    if (length(unknown) > 5L) ", ...")
    }
    out <- if (is.data.frame(data)) data else
      data.frame(group = labels, stringsAsFactors = FALSE)
    response <- responseOf(x, data)
  }
  out$.fitted <- unname(at$beta[index])
  if (!is.null(response)) out$.resid <- response - out$.fitted
  out$.cluster <- unname(at$cluster[index])
  out
}

# The names of the response and of the grouping variable of a fit.
modelNames <- function(object) {
  terms <- object$terms
  if (is.null(terms)) return(c("y", "group"))
  c(expressionText(terms[[2L]]), expressionText(terms[[3L]]))
}

expressionText <- function(expr) {
  paste(deparse(expr, width.cutoff = 500L), collapse = " ")
}

# The group labels of the rows of `data`: its grouping variable evaluated
# as in the formula of the fit, or a vector of labels itself.
labelsOf <- function(object, data) {
  if (!is.data.frame(data)) return(checkLabels(as.character(data)))
  terms <- object$terms
  if (is.null(terms)) {
    if (ncol(data) == 1L) return(checkLabels(as.character(data[[1L]])))
    argumentError("'data' must be a vector of group labels or a data frame ",
                  "of one column: the fit has no formula to find the grouping ",
                  "variable")
  }
  group <- tryCatch(eval(terms[[3L]], data, environment(terms)),
                    error = function(e) NULL)
  if (is.null(group) || length(group) != nrow(data)) {
    argumentError("'data' must hold the grouping variable '",
                  expressionText(terms[[3L]]), "'")
  }
  checkLabels(as.character(group))
}

checkLabels <- function(labels) {
  if (anyNA(labels)) argumentError("'data' holds missing groups")
  labels
}

# The response of the rows of `data` when it holds it, else NULL.
responseOf <- function(object, data) {
  terms <- object$terms
  if (is.null(terms) || !is.data.frame(data)) return(NULL)
  response <- tryCatch(eval(terms[[2L]], data, environment(terms)),
                       error = function(e) NULL)
  if (!is.numeric(response) || length(response) != nrow(data)) return(NULL)
  as.double(response)
}

#' @rdname tidy.kelto
#' @export
tidy.cv.kelto <- function(x, ...) {
  data.frame(lambda = x$lambda, estimate = unname(x$cvm),
             std.error = unname(x$cvsd), conf.low = unname(x$cvlo),
             conf.high = unname(x$cvup), nclusters = x$nclusters)
}

#' @rdname tidy.kelto
#' @export
glance.cv.kelto <- function(x, ...) {
  data.frame(lambda.min = x$lambda.min, lambda.1se = x$lambda.1se,
             nobs = sum(x$fit$groups$size), nfolds = nrow(x$cvraw))
}

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment
