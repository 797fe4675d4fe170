weightSchemes <- c("default", "laplace", "gaussian", "adaptive",
                   "naivettest", "ttest", "welch", "personal")

# Schemes whose weights are a product of per-group factors: under them a
# fused cluster never splits again, so the path without split checks is the
# whole solution path.
noSplitSchemes <- c("default")

#' Fit the solution path of a pairwise fused one-way ANOVA
#'
#' For K groups with means \eqn{m_k} and sizes \eqn{n_k}, kelto computes for
#' every penalty level \eqn{\lambda \ge 0} the group coefficients that minimise
#' \deqn{\frac12 \sum_k n_k (m_k - \beta_k)^2 + \lambda \sum_{k<l} w_{kl}
#' |\beta_k - \beta_l|.}{1/2 sum_k n_k (m_k - b_k)^2 + lambda sum_{k<l} w_kl
#' |b_k - b_l|.}
#' This is a least-squares one-way ANOVA fit with a fusion penalty on all
#' pairwise differences. At \eqn{\lambda = 0} every group keeps its mean; as
#' \eqn{\lambda} grows, groups fuse into clusters that share one coefficient,
#' until all groups share the grand mean. The path is piecewise linear and is
#' followed exactly, event by event.
#'
#' @section Weight schemes: with \eqn{m_k}, \eqn{n_k}, \eqn{v_k} the mean,
#'   size and variance of group k:
#'   \describe{
#'   \item{"default"}{\eqn{w_{kl} = n_k n_l}.}
#'   \item{"laplace"}{\eqn{n_k n_l \exp(-\gamma |m_k - m_l|)}.}
#'   \item{"gaussian"}{\eqn{n_k n_l \exp(-\gamma (m_k - m_l)^2)}.}
#'   \item{"adaptive"}{\eqn{n_k n_l / |m_k - m_l|^\gamma}; groups with
#'     equal means have an infinite weight and stay fused at every level.}
#'   \item{"naivettest"}{\eqn{1 / \sqrt{1/n_k + 1/n_l}}.}
#'   \item{"ttest"}{the pooled standard deviation of the pair divided by
#'     \eqn{\sqrt{1/n_k + 1/n_l}}.}
#'   \item{"welch"}{\eqn{\sqrt{v_k/n_k + v_l/n_l} / (1/n_k + 1/n_l)}.}
#'   \item{"personal"}{\code{W[k, l]}, a symmetric non-negative matrix that
#'     you give.}
#'   }
#'   The distance-based schemes ("laplace", "gaussian", "adaptive") need
#'   \code{gamma >= 0}; \code{gamma} should be on the scale of one over the
#'   differences between the group means (or their squares, for
#'   "gaussian"). "ttest" and "welch" use the group variances; a group of one
#'   observation counts with variance 0.
#'
#' @section Splits and the choice of algorithm: under weights that are a
#'   product of one factor per group ("default", \eqn{n_k n_l}), a cluster
#'   that has fused never splits again, and the path is a tree of fusions
#'   that kelto builds in \eqn{O(K \log K)} time. Under the t-test-based
#'   schemes ("naivettest", "ttest", "welch") and under "personal" weights
#'   clusters do split again as \eqn{\lambda} grows, so those are fitted
#'   with the general algorithm, which checks every new cluster with a
#'   maximum-flow computation and splits it when the penalty tears it apart.
#'   Under the distance-based schemes ("laplace", "gaussian", "adaptive") no
#'   split turned up in thousands of random comparisons of the two
#'   algorithms, but without a proof that none can occur they get the
#'   general algorithm too. Set \code{split = FALSE} to force the fusion
#'   tree (faster, but a solution of the problem only when no split would
#'   occur), or \code{split = TRUE} to use the general algorithm under
#'   "default" too. With the general algorithm, only clusters of at most
#'   \code{mxSplitSize} groups are checked; larger clusters are kept whole.
#'
#' @section Numerical tolerance: the split checks of the general algorithm
#'   use one absolute tolerance, \code{epsilon}, both for flows, which grow
#'   with the weights, and for gaps between event levels, which shrink as the
#'   weights grow. kelto therefore computes the general path on an
#'   equivalent problem whose largest total weight of a group,
#'   \eqn{\max_k \sum_l w_{kl}}, is 1 and whose means lie in [-1, 1], and
#'   maps the path back; \code{epsilon} (default \eqn{10^{-10}}) applies to
#'   that scaled problem. When the check reports that its tolerance was too
#'   tight, the fit is retried up to four times with a tolerance 10 times
#'   larger, with a message; the tolerance that worked is stored in the fit.
#'
#' @param x a numeric response (default method) or a formula (formula
#'   method).
#' @param group the group of each observation: a factor, or a vector that
#'   \code{factor()} turns into one. Levels without observations are
#'   dropped.
#' @param formula a formula \code{response ~ group} with one grouping
#'   variable.
#' @param data a data frame holding the variables of \code{formula}.
#' @param subset,na.action as in \code{\link[stats]{lm}}. By default a
#'   missing value is an error.
#' @param weights the weight scheme, one of "default", "laplace",
#'   "gaussian", "adaptive", "naivettest", "ttest", "welch", "personal".
#' @param gamma the parameter of the "laplace", "gaussian" and "adaptive"
#'   schemes.
#' @param W for \code{weights = "personal"}: a symmetric K x K matrix of
#'   non-negative weights. When its rows and columns are named, the names
#'   are matched with the group labels (in any order); otherwise they follow
#'   the groups in the order of their labels (factor levels).
#' @param split \code{NULL} (choose by scheme, see Details), \code{TRUE}
#'   (general algorithm, clusters may split) or \code{FALSE} (fusion tree,
#'   no splits).
#' @param mxSplitSize with the general algorithm, the largest cluster
#'   (counted in groups) that is checked for a split; default K.
#' @param epsilon the tolerance of the split checks; see Details.
#' @param verbose print the engine's progress messages (the general
#'   algorithm reports the levels of its scaled problem, see Details).
#' @param ... passed from the generic to the methods.
#'
#' @return An object of class \code{"kelto"}: a list with
#'   \item{groups}{a data frame of the group summaries (label, mean, size,
#'     variance), in the order of the labels.}
#'   \item{lambda}{the event levels of the path, increasing: the levels at
#'     which clusters fuse or split.}
#'   \item{beta}{the coefficients of the groups at those levels (groups x
#'     levels); the path is linear in between and constant after the last.}
#'   \item{nclusters}{the number of clusters from each level up to the
#'     next.}
#'   \item{path}{one row per event level: the level, the numbers of fusions
#'     and splits there, the number of clusters after it and the clusters
#'     that appeared, as group labels.}
#'   \item{table}{the engine's path table, with group labels added.}
#'   \item{settings}{scheme, gamma, W, algorithm, mxSplitSize, epsilon.}
#'   \item{call}{the call.}
#'
#' @seealso \code{\link{coef.kelto}}, \code{\link{plot.kelto}},
#'   \code{\link{as.hclust.kelto}}, \code{\link{cv.kelto}}
#' @examples
#' fit <- kelto(weight ~ feed, data = chickwts)
#' fit
#' coef(fit, lambda = c(0, 0.5, 2))
#' clusters(fit, lambda = 1)
#'
#' # the same fit from the group summaries alone
#' means <- tapply(chickwts$weight, chickwts$feed, mean)
#' sizes <- tapply(chickwts$weight, chickwts$feed, length)
#' kelto_stats(means, sizes)
#' @export
kelto <- function(x, ...) UseMethod("kelto")

#' @rdname kelto
#' @export
kelto.formula <- function(formula, data, subset, na.action = stats::na.fail,
                          ...) {
  call <- userCall(match.call(), "kelto")
  frame <- groupFrame(match.call(expand.dots = FALSE), parent.frame())
  fit <- kelto.default(frame[[1L]], frame[[2L]], ...)
  fit$call <- call
  fit$terms <- attr(frame, "terms")
  fit$groupVariable <- names(frame)[2L]
  fit
}

#' @rdname kelto
#' @export
kelto.default <- function(x, group, weights = weightSchemes, gamma = 1,
                          W = NULL, split = NULL, mxSplitSize = NULL,
                          epsilon = NULL, verbose = FALSE, ...) {
  call <- userCall(match.call(), "kelto")
  checkNoExtra(...)
  weights <- matchScheme(weights)
  group <- checkObservations(x, group)
  stats <- groupStatistics(x, group)
  fit <- fitStatistics(stats, weights, gamma, W, split, mxSplitSize,
                       epsilon, verbose)
  fit$call <- call
  # The observations, for the methods that answer per observation.
  fit$y <- as.double(x)
  fit$g <- as.integer(group)
  fit
}

#' Fit the path from group summaries
#'
#' For users who have only the summary statistics of each group: the same
#' fit as \code{\link{kelto}} from the means, sizes and (for the schemes
#' "ttest" and "welch") variances.
#'
#' @inheritParams kelto
#' @param means the group means.
#' @param sizes the numbers of observations in the groups: whole numbers of
#'   at least 1.
#' @param variances the group variances (only "ttest" and "welch" use
#'   them).
#' @param labels the group labels; by default \code{names(means)}, else
#'   \code{1:K}.
#' @return An object of class \code{"kelto"}, as from \code{\link{kelto}}.
#' @examples
#' kelto_stats(means = c(a = 1, b = 1.4, c = 3), sizes = c(5, 4, 6))
#' @export
kelto_stats <- function(means, sizes, variances = NULL, labels = names(means),
                        weights = weightSchemes, gamma = 1, W = NULL,
                        split = NULL, mxSplitSize = NULL, epsilon = NULL,
                        verbose = FALSE) {
  call <- match.call()
  force(labels)
  weights <- matchScheme(weights)
  means <- as.vector(means)
  sizes <- as.vector(sizes)
  if (!is.numeric(means) || length(means) < 1L) {
    stop("'means' must be a numeric vector of at least one group",
         call. = FALSE)
  }
  K <- length(means)
  if (!all(is.finite(means))) {
    stop("'means' must be finite (no missing, infinite or NaN values)",
         call. = FALSE)
  }
  if (!is.numeric(sizes) || length(sizes) != K) {
    stop("'sizes' must be a numeric vector with one size per group (", K,
         ")", call. = FALSE)
  }
  if (!all(is.finite(sizes)) || any(sizes < 1) ||
      any(sizes != round(sizes))) {
    stop("'sizes' must be whole numbers of observations, at least 1",
         call. = FALSE)
  }
  if (sum(sizes) > .Machine$integer.max) {
    stop("'sizes' add up to more observations than an integer can count",
         call. = FALSE)
  }
  needVariances <- weights %in% c("ttest", "welch")
  if (is.null(variances)) {
    if (needVariances) {
      stop("'variances' are needed by the \"", weights, "\" scheme",
           call. = FALSE)
    }
    variances <- rep(0, K)
  }
  variances <- as.vector(variances)
  if (!is.numeric(variances) || length(variances) != K) {
    stop("'variances' must be a numeric vector with one variance per group (",
         K, ")", call. = FALSE)
  }
  variances[sizes == 1 & is.na(variances)] <- 0
  if (needVariances && (!all(is.finite(variances)) || any(variances < 0))) {
    stop("'variances' must be finite and non-negative", call. = FALSE)
  }
  if (is.null(labels)) {
    labels <- as.character(seq_len(K))
  } else {
    labels <- as.character(labels)
    if (length(labels) != K || anyNA(labels) || anyDuplicated(labels)) {
      stop("'labels' must hold one distinct label per group (", K, ")",
           call. = FALSE)
    }
  }
  stats <- newFrame(label = labels, mean = as.double(means),
                    size = as.integer(sizes), variance = as.double(variances))
  fit <- fitStatistics(stats, weights, gamma, W, split, mxSplitSize,
                       epsilon, verbose)
  fit$call <- call
  fit
}

# match.arg with a message that names the argument.
matchScheme <- function(weights) {
  if (identical(weights, weightSchemes)) return("default")
  if (!is.character(weights) || length(weights) != 1L || is.na(weights) ||
      is.na(pmatch(weights, weightSchemes))) {
    stop("'weights' must be one of ",
         paste0("\"", weightSchemes, "\"", collapse = ", "), call. = FALSE)
  }
  weightSchemes[pmatch(weights, weightSchemes)]
}

# Arguments that no method takes are a mistake (a misspelt name, most
# often), not something to ignore.
checkNoExtra <- function(...) {
  extra <- names(list(...))
  if (length(extra)) {
    extra[is.null(extra) | extra == ""] <- "(unnamed)"
    stop("unknown argument", if (length(extra) > 1L) "s", ": ",
         paste(extra, collapse = ", "), call. = FALSE)
  }
  if (...length()) stop("unknown unnamed argument", call. = FALSE)
}

checkObservations <- function(x, group) {
  if (!is.numeric(x)) {
    stop("the response must be numeric", call. = FALSE)
  }
  if (missing(group) || is.null(group)) {
    stop("'group' is missing: give the group of every observation",
         call. = FALSE)
  }
  if (length(group) != length(x)) {
    stop("'group' must have one entry per observation (", length(x), ")",
         call. = FALSE)
  }
  if (length(x) < 1L) {
    stop("there must be at least one observation", call. = FALSE)
  }
  if (anyNA(x)) stop("the response holds missing values", call. = FALSE)
  if (!all(is.finite(x))) {
    stop("the response holds infinite values", call. = FALSE)
  }
  if (anyNA(group)) stop("'group' holds missing values", call. = FALSE)
  droplevels(as.factor(group))
}

# Per-group mean, size and variance (0 for a group of one observation), in
# the order of the factor levels.
groupStatistics <- function(x, group) {
  stats <- groupSummaries(as.double(x), as.integer(group), nlevels(group))
  newFrame(label = levels(group), mean = stats$mean,
           size = as.integer(stats$size), variance = stats$variance)
}

checkGamma <- function(weights, gamma) {
  if (!is.numeric(gamma) || length(gamma) != 1L || !is.finite(gamma)) {
    stop("'gamma' must be one finite number", call. = FALSE)
  }
  if (weights %in% c("laplace", "gaussian", "adaptive") && gamma < 0) {
    stop("'gamma' must be non-negative under the \"", weights, "\" scheme",
         call. = FALSE)
  }
  as.double(gamma)
}

# The user's matrix in the order of `labels`: by names when it has them,
# else as given.
checkWeightMatrix <- function(W, labels) {
  K <- length(labels)
  if (is.null(W)) {
    stop("'W' is needed by the \"personal\" scheme: a symmetric K x K ",
         "matrix of non-negative weights", call. = FALSE)
  }
  if (is.data.frame(W)) W <- as.matrix(W)
  if (!is.matrix(W) || !is.numeric(W)) {
    stop("'W' must be a numeric matrix", call. = FALSE)
  }
  if (nrow(W) != K || ncol(W) != K) {
    stop("'W' must be ", K, " x ", K, " (one row and column per group), not ",
         nrow(W), " x ", ncol(W), call. = FALSE)
  }
  rn <- rownames(W)
  cn <- colnames(W)
  if (!is.null(rn) || !is.null(cn)) {
    if (is.null(rn)) rn <- cn
    if (is.null(cn)) cn <- rn
    rows <- match(labels, rn)
    cols <- match(labels, cn)
    if (anyNA(rows) || anyNA(cols) || anyDuplicated(rn) ||
        anyDuplicated(cn)) {
      unknown <- setdiff(labels, intersect(rn, cn))
      stop("the row and column names of 'W' must be the group labels",
           if (length(unknown)) {
             paste0("; missing: ", paste(utils::head(unknown, 5L),
                                         collapse = ", "))
           }, call. = FALSE)
    }
    W <- W[rows, cols, drop = FALSE]
  }
  off <- W[row(W) != col(W)]
  if (!all(is.finite(off)) || any(off < 0)) {
    stop("'W' must hold finite, non-negative weights", call. = FALSE)
  }
  dimnames(W) <- NULL
  # The diagonal pairs a group with itself and never enters.
  diag(W) <- 0
  if (!isSymmetric(W, tol = 0, check.attributes = FALSE)) {
    stop("'W' must be symmetric", call. = FALSE)
  }
  storage.mode(W) <- "double"
  W
}

checkFlag <- function(value, name, allowNull = FALSE) {
  if (allowNull && is.null(value)) return(NULL)
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop("'", name, "' must be TRUE or FALSE",
         if (allowNull) " (or NULL)", call. = FALSE)
  }
  value
}

# Checks the settings, sorts the groups by mean, runs the path and wraps it.
# `stats` is in the user's group order.
fitStatistics <- function(stats, weights, gamma, W, split, mxSplitSize,
                          epsilon, verbose) {
  K <- nrow(stats)
  gamma <- checkGamma(weights, gamma)
  split <- checkFlag(split, "split", allowNull = TRUE)
  verbose <- checkFlag(verbose, "verbose")
  if (weights == "personal") {
    W <- checkWeightMatrix(W, stats$label)
  } else {
    W <- NULL
  }
  if (weights == "ttest" && sum(stats$size == 1L) > 1L) {
    stop("the \"ttest\" scheme needs at most one group of a single ",
         "observation (the pooled variance of two such groups is undefined)",
         call. = FALSE)
  }
  if (is.null(split)) split <- !(weights %in% noSplitSchemes)
  if (is.null(mxSplitSize)) mxSplitSize <- K
  if (!is.numeric(mxSplitSize) || length(mxSplitSize) != 1L ||
      !is.finite(mxSplitSize) || mxSplitSize < 1 ||
      mxSplitSize != round(mxSplitSize)) {
    stop("'mxSplitSize' must be a whole number, at least 1", call. = FALSE)
  }
  mxSplitSize <- as.integer(min(mxSplitSize, .Machine$integer.max))
  if (is.null(epsilon)) epsilon <- 1e-10
  if (!is.numeric(epsilon) || length(epsilon) != 1L ||
      !is.finite(epsilon) || epsilon <= 0) {
    stop("'epsilon' must be one positive number", call. = FALSE)
  }
  settings <- list(weights = weights, gamma = gamma, W = W,
                   algorithm = if (split) "general" else "nosplit",
                   mxSplitSize = mxSplitSize, epsilon = as.double(epsilon),
                   verbose = verbose)
  buildFit(stats, settings)
}

# Runs the path once on the sorted groups and wraps it: the fit keeps the
# path object and the event table, and answers every later question from
# them.
buildFit <- function(stats, settings) {
  problem <- sortedProblem(stats, settings$W)
  run <- runPath(problem, settings)
  # A widened tolerance is kept, so that folds start from it.
  settings$epsilon <- run$epsilon
  settings$verbose <- FALSE
  events <- run$events
  K <- nrow(stats)
  atZero <- nrow(events) > 0L && events$lambda[1L] == 0
  fit <- list(groups = stats, order = problem$order, nodes = run$path,
              path = events,
              lambda = if (atZero) events$lambda else c(0, events$lambda),
              nclusters = if (atZero) events$nclusters else
                c(K, events$nclusters),
              settings = settings)
  class(fit) <- "kelto"
  fit
}

# The call as the user wrote it: with the generic's name, not the method's.
userCall <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}

# The model frame of `response ~ group` from the call of a formula method
# (its formula, data, subset and na.action), checked.
groupFrame <- function(call, env) {
  keep <- match(c("formula", "data", "subset", "na.action"), names(call), 0L)
  call <- call[c(1L, keep)]
  if (is.null(call$na.action)) call$na.action <- stats::na.fail
  call$drop.unused.levels <- TRUE
  call[[1L]] <- quote(stats::model.frame)
  names(call)[names(call) == "formula"] <- ""
  frame <- tryCatch(eval(call, env), error = function(e) {
    if (grepl("missing values", conditionMessage(e))) {
      stop("'formula': the data hold missing values; remove them or set ",
           "na.action = na.omit", call. = FALSE)
    }
    stop(e)
  })
  checkFrame(frame)
  frame
}

checkFrame <- function(frame) {
  terms <- attr(frame, "terms")
  if (ncol(frame) != 2L || attr(terms, "response") != 1L ||
      length(attr(terms, "term.labels")) != 1L) {
    stop("'formula' must have the form response ~ group, with one grouping ",
         "variable", call. = FALSE)
  }
}
