criterionNames <- c("BIC", "AIC", "GCV")

#' Information criteria along the path
#'
#' Scores every partition of the path without folds: its degrees of
#' freedom, residual sum of squares, Gaussian log-likelihood, AIC, BIC and
#' GCV; \code{kelto_select} picks the level that minimises one of them.
#'
#' The path is scored at the levels where its partition changes
#' (\code{object$lambda}: 0 and the event levels), which covers every
#' partition it holds. With \code{relax = TRUE} (the default) each
#' partition is fitted without penalty: a group's coefficient is the mean
#' of all observations of its cluster, and the criteria are those of the
#' one-way ANOVA of the clusters (\code{lm(y ~ cluster)}). With
#' \code{relax = FALSE} they score the penalised coefficients.
#'
#' With N observations, \eqn{n_k}, \eqn{m_k}, \eqn{s_k^2} the size, mean
#' and variance of group k, \eqn{b_k} its coefficient at the level and p
#' the number of clusters there:
#' \itemize{
#'   \item df = p, the number of clusters: the degrees of freedom of the
#'     refitted partition and, for weights that do not depend on the
#'     data, an unbiased estimate of those of the penalised fit (as for
#'     the fused lasso);
#'   \item RSS = sum_k (n_k - 1) s_k^2 + sum_k n_k (m_k - b_k)^2, the
#'     residual sum of squares of the observations;
#'   \item logLik = -N/2 (log(2 pi RSS / N) + 1), the Gaussian
#'     log-likelihood with the variance estimated by RSS / N, as
#'     \code{\link[stats]{logLik.lm}} does;
#'   \item AIC = -2 logLik + 2 (p + 1) and BIC = -2 logLik + log(N) (p + 1),
#'     counting the variance as a parameter, as \code{\link[stats]{AIC}}
#'     and \code{\link[stats]{BIC}} do for \code{lm};
#'   \item GCV = (RSS / N) / (1 - p / N)^2.
#' }
#' The refitted RSS is constant between two events; the penalised one grows
#' with \eqn{\lambda}, so for either kind the smallest value of a criterion
#' over all \eqn{\lambda} is attained at one of these levels.
#'
#' The sums of squares are kept as running totals along the path: each
#' fusion adds \eqn{n_a n_b / (n_a + n_b) (\bar y_a - \bar y_b)^2}{n_a n_b
#' / (n_a + n_b) (mean_a - mean_b)^2} to the refitted RSS, for the two
#' clusters a and b that fuse (a split takes off the like amount), and the
#' penalised RSS adds to it a quadratic in \eqn{\lambda}{lambda} for every
#' current cluster. Scoring L levels thus costs time of order
#' \eqn{(K + L) \log K}{(K + L) log K} and memory of order K + L, however
#' many clusters each level holds: every event level of a path of
#' \eqn{10^5}{10^5} groups is scored in well under a second.
#'
#' The criteria need the within-group variances, so a fit from group
#' summaries needs its \code{variances} (unless every group holds one
#' observation). When a partition fits the observations exactly (RSS = 0)
#' the likelihood is unbounded: logLik is \code{Inf} and AIC and BIC are
#' \code{-Inf}. GCV is \code{NA} where p = N. As the group sizes grow, BIC
#' finds the true partition when the path holds it; AIC and GCV aim at
#' prediction and keep more clusters.
#'
#' @param object a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}.
#' @param lambda the levels to score; by default those where the partition
#'   changes.
#' @param relax score the refitted cluster means (\code{TRUE}) or the
#'   penalised coefficients (\code{FALSE}).
#' @param criterion one of "BIC", "AIC", "GCV".
#' @return \code{kelto_criteria}: a data frame with one row per level and
#'   the columns \code{lambda}, \code{df} (the number of clusters),
#'   \code{rss}, \code{logLik}, \code{AIC}, \code{BIC}, \code{GCV}.
#'   \code{kelto_select}: the level of the smallest value of the criterion
#'   (the largest such level on ties), a number.
#' @seealso \code{\link{logLik.kelto}} for the methods of R's generics at
#'   one level, \code{\link{cv.kelto}} for the choice by cross-validation.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' kelto_criteria(fit)
#' best <- kelto_select(fit, "BIC")
#' clusters(fit, best)
#' @export
kelto_criteria <- function(object, lambda = object$lambda, relax = TRUE) {
  checkKelto(object)
  relax <- checkFlag(relax, "relax")
  lambda <- checkLambda(lambda)
  scoreFits(object, pathRss(object, lambda, relax),
            pathClusterCount(object$nodes, lambda), lambda)
}

#' @rdname kelto_criteria
#' @export
kelto_select <- function(object, criterion = c("BIC", "AIC", "GCV"),
                         relax = TRUE) {
  criterion <- matchCriterion(criterion)
  table <- kelto_criteria(object, relax = relax)
  value <- table[[criterion]]
  if (!any(!is.na(value))) {
    keltoError("kelto_criterion_error", "the ", criterion,
               " is not defined at any level of the path")
  }
  best <- min(value, na.rm = TRUE)
  max(table$lambda[!is.na(value) & value <= best])
}

# The criteria of fits with residual sums of squares `rss` and `df`
# clusters, at `lambda`.
scoreFits <- function(object, rss, df, lambda) {
  N <- sum(as.double(object$groups$size))
  logLik <- gaussianLogLik(rss, N)
  parameters <- df + 1
  gcv <- ifelse(df < N, (rss / N) / (1 - df / N)^2, NA_real_)
  data.frame(lambda = lambda, df = as.integer(df), rss = unname(rss),
             logLik = logLik, AIC = -2 * logLik + 2 * parameters,
             BIC = -2 * logLik + log(N) * parameters, GCV = unname(gcv),
             row.names = NULL)
}

# The residual sum of squares of the observations at each of `lambda` (any
# order): the spread within the groups plus, for every cluster current
# there, sum_k n_k (m_k - b)^2 over its groups k, b its coefficient. That
# term splits into the spread of the group means around the cluster's
# refitted mean and N (b - refitted mean)^2, N its number of
# observations, which is 0 for the refitted fit and, on the penalised
# path, a quadratic in lambda of the node's line. Both are summed over the
# current nodes by running totals along the levels at which nodes start
# and end, so that all levels together cost O((nodes + levels) log nodes),
# however many clusters each level holds.
pathRss <- function(object, lambda, relax) {
  path <- object$nodes
  o <- object$order
  means <- object$groups$mean[o]
  sizes <- as.double(object$groups$size[o])
  nodeMean <- refittedNodes(object)
  nodeSize <- nodeSizes(path, sizes)
  rss <- withinSquares(object) +
    refittedSpread(path, means, sizes, nodeMean, nodeSize, lambda)
  if (relax) return(rss)
  # Each node's coefficient less its refitted mean, offset + g lambda.
  g <- path$slope
  offset <- (path$beta - nodeMean) - path$start * g
  rss + currentSum(path, nodeSize * offset^2, lambda) +
    lambda * currentSum(path, 2 * nodeSize * offset * g, lambda) +
    lambda^2 * currentSum(path, nodeSize * g * g, lambda)
}

# The number of observations of every node, from the group sizes by
# position.
nodeSizes <- function(path, sizes) {
  if (is.null(path$members)) {
    total <- cumsum(c(0, sizes))
    return(total[path$first + path$size] - total[path$first])
  }
  node <- rep.int(seq_along(path$size), path$size)
  out <- numeric(nodeCount(path))
  out[unique(node)] <- rowsum(sizes[nodeMembers(path, seq_along(path$size))],
                              node, reorder = FALSE)[, 1L]
  out
}

# sum_k n_k (m_k - refitted mean of k's cluster)^2 over all groups, at each
# of `lambda`. In a fusion tree a cluster never splits, so the sum grows at
# each fusion by the spread of the parts' means around the new cluster's,
# sum over the parts of N (part mean - cluster mean)^2, a sum of
# non-negative terms; with splits every node's own spread enters as it
# starts and leaves as it ends.
refittedSpread <- function(path, means, sizes, nodeMean, nodeSize, lambda) {
  if (is.null(path$members)) {
    part <- which(path$parent > 0L)
    up <- path$parent[part]
    gain <- nodeSize[part] * (nodeMean[part] - nodeMean[up])^2
    return(currentSum(path, rowsum(gain, up)[, 1L], lambda,
                      nodes = sort(unique(up)), ends = FALSE))
  }
  all <- seq_along(path$size)
  node <- rep.int(all, path$size)
  member <- nodeMembers(path, all)
  spread <- numeric(nodeCount(path))
  spread[unique(node)] <- rowsum(sizes[member] *
                                   (means[member] - nodeMean[node])^2,
                                 node, reorder = FALSE)[, 1L]
  currentSum(path, spread, lambda)
}

# The sum of `value` over the nodes current at each of `lambda`, a node
# being current from its start to the start of its parent; `value` is
# given for `nodes` (by default all). Without `ends`, nodes count from
# their start on for ever.
currentSum <- function(path, value, lambda, nodes = seq_len(nodeCount(path)),
                       ends = TRUE) {
  at <- path$start[nodes]
  if (ends) {
    at <- c(at, nodeEnd(path)[nodes])
    value <- c(value, -value)
  }
  keep <- is.finite(at)
  o <- order(at[keep])
  at <- at[keep][o]
  total <- c(0, cumsum(value[keep][o]))
  total[findInterval(lambda, at) + 1L]
}

# The maximised Gaussian log-likelihood of residuals with sum of squares
# `rss`, the variance estimated by rss / N.
gaussianLogLik <- function(rss, N) {
  unname(-N / 2 * (log(2 * pi * rss / N) + 1))
}

# The residual sum of squares of the observations around their group
# means, from the group variances. Fits from group summaries carry them
# only when the user gave them.
withinSquares <- function(object) {
  groups <- object$groups
  replicated <- groups$size > 1L
  if (any(replicated) &&
      (anyNA(groups$variance[replicated]) || variancesNotGiven(object))) {
    keltoError("kelto_data_error",
               "the within-group variances are unknown: this fit was made ",
               "from group means and sizes alone; give 'variances' to ",
               "kelto_stats()")
  }
  sum((groups$size[replicated] - 1) * groups$variance[replicated])
}

variancesNotGiven <- function(object) {
  call <- object$call
  is.null(object$y) && is.call(call) &&
    identical(call[[1L]], as.name("kelto_stats")) && is.null(call$variances)
}

matchCriterion <- function(criterion) {
  if (identical(criterion, criterionNames)) return(criterionNames[1L])
  if (!is.character(criterion) || length(criterion) != 1L ||
      !(toupper(criterion) %in% criterionNames)) {
    argumentError("'criterion' must be one of ",
                  paste0("\"", criterionNames, "\"", collapse = ", "))
  }
  toupper(criterion)
}

checkKelto <- function(object, name = "object") {
  if (!inherits(object, "kelto")) {
    argumentError("'", name, "' must be a fit from kelto() or kelto_stats()")
  }
}

# One level of the path: a number, or the name of a criterion whose choice
# it is.
chosenLevel <- function(object, lambda, relax) {
  if (is.character(lambda)) {
    return(kelto_select(object, matchCriterion(lambda), relax))
  }
  lambda <- checkLambda(lambda)
  if (length(lambda) != 1L) {
    argumentError("'lambda' must be one level (or \"BIC\", \"AIC\", \"GCV\")")
  }
  lambda
}

# The coefficients of the groups at one level (named by label) and the
# number of clusters there.
levelFit <- function(object, lambda, relax) {
  relax <- checkFlag(relax, "relax")
  lambda <- chosenLevel(object, lambda, relax)
  at <- evaluatePath(object, lambda, cluster = TRUE, relax = relax)
  cluster <- at$cluster
  beta <- at$beta
  list(lambda = lambda, beta = stats::setNames(beta[, 1L],
                                               object$groups$label),
       cluster = stats::setNames(cluster[, 1L], object$groups$label),
       df = pathClusterCount(object$nodes, lambda), relax = relax)
}

# The criteria of the fit at one level, from levelFit().
levelScore <- function(object, at) {
  scoreFits(object, pathRss(object, at$lambda, at$relax), at$df, at$lambda)
}

# The group index 1..K of every observation of a fit made from them.
observationIndex <- function(object, what) {
  if (is.null(object$y) || is.null(object$g)) {
    keltoError("kelto_data_error",
               what, " need the observations, and this fit was made from ",
               "group summaries; coef() gives the coefficients of the groups")
  }
  as.integer(object$g)
}

#' Likelihood, fitted values and residuals at one level of the path
#'
#' Methods of R's generics for a fit at one penalty level: \code{logLik}
#' (and through it \code{AIC} and \code{BIC}), \code{nobs},
#' \code{deviance}, \code{fitted} and \code{residuals}, with the meanings
#' they have for \code{lm}.
#'
#' A path holds a model at every \eqn{\lambda}, so these methods take the
#' level as \code{lambda}: a number, or the name of a criterion of
#' \code{\link{kelto_criteria}} ("BIC", "AIC", "GCV") whose choice it is.
#' By default they answer at the level that BIC chooses among the refitted
#' partitions of the path, so that \code{AIC(fit)}, \code{BIC(fit)} and
#' \code{logLik(fit)} describe that one model. To compare levels, give
#' \code{lambda}, e.g. \code{AIC(logLik(fit, lambda = 0.1))}, or use
#' \code{\link{kelto_criteria}}.
#'
#' With \code{relax = TRUE} (the default) the coefficients are the
#' refitted cluster means, and the log-likelihood is the maximum of the
#' Gaussian likelihood of that partition; with \code{relax = FALSE} they
#' are the penalised coefficients. The log-likelihood counts the number of
#' clusters plus one (the variance) as its degrees of freedom, as
#' \code{lm} does; \code{deviance} is the residual sum of squares.
#' \code{fitted} and \code{residuals} give one value per observation, in
#' the order of the observations, and need a fit made from observations;
#' \code{logLik}, \code{deviance} and \code{nobs} work from group summaries
#' too when their variances were given.
#'
#' @param object a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}.
#' @param lambda one level, or "BIC", "AIC" or "GCV" for the level that the
#'   criterion chooses.
#' @param relax refitted cluster means (\code{TRUE}) or penalised
#'   coefficients (\code{FALSE}).
#' @param ... not used.
#' @return \code{logLik}: an object of class \code{"logLik"} with attributes
#'   \code{df}, \code{nobs} and \code{lambda}. \code{nobs}: the number of
#'   observations. \code{deviance}: a number. \code{fitted},
#'   \code{residuals}: numeric vectors, one value per observation.
#' @seealso \code{\link{kelto_criteria}}
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' logLik(fit)
#' AIC(fit)
#' BIC(fit)
#' nobs(fit)
#' deviance(fit, lambda = 0.05, relax = FALSE)
#' head(residuals(fit, lambda = "AIC"))
#' @importFrom stats deviance fitted logLik nobs residuals
#' @export
logLik.kelto <- function(object, lambda = "BIC", relax = TRUE, ...) {
  at <- levelFit(object, lambda, relax)
  structure(levelScore(object, at)$logLik, df = at$df + 1, nobs = nobs.kelto(object),
            lambda = at$lambda, class = "logLik")
}

#' @rdname logLik.kelto
#' @export
nobs.kelto <- function(object, ...) {
  sum(object$groups$size)
}

#' @rdname logLik.kelto
#' @export
deviance.kelto <- function(object, lambda = "BIC", relax = TRUE, ...) {
  levelScore(object, levelFit(object, lambda, relax))$rss
}

#' @rdname logLik.kelto
#' @export
fitted.kelto <- function(object, lambda = "BIC", relax = TRUE, ...) {
  index <- observationIndex(object, "fitted values")
  at <- levelFit(object, lambda, relax)
  # na.exclude pads the values with NA at the rows it left out, as lm() does
  stats::naresid(object$na.action,
                 stats::setNames(unname(at$beta[index]), names(object$y)))
}

#' @rdname logLik.kelto
#' @export
residuals.kelto <- function(object, lambda = "BIC", relax = TRUE, ...) {
  index <- observationIndex(object, "residuals")
  at <- levelFit(object, lambda, relax)
  stats::naresid(object$na.action,
                 stats::setNames(as.double(object$y) - unname(at$beta[index]),
                                 names(object$y)))
}
