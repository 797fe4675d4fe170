# Schemes under which a fused cluster never splits again, so that the
# fusion tree is the whole solution path: weights n_k n_l g_kl with g
# falling off away from the diagonal in the order of the means (and equal
# rows for equal means). doc/splits.md has the proof; gamma >= 0 is checked
# on entry.
noSplitSchemes <- c("default", "laplace", "gaussian", "adaptive")

#' Fit the solution path of a pairwise fused one-way ANOVA
#'
#' For K groups with means \eqn{m_k} and sizes \eqn{n_k}, kelto computes for
#' every penalty level \eqn{\lambda \ge 0}{lambda >= 0} the group
#' coefficients that minimise
#' \deqn{\frac12 \sum_k n_k (m_k - \beta_k)^2 + \lambda \sum_{k<l} w_{kl}
#' |\beta_k - \beta_l|.}{
#' 1/2 sum_k n_k (m_k - b_k)^2 + lambda sum_(k<l) w_kl |b_k - b_l|.}
#' This is a least-squares one-way ANOVA fit with a fusion penalty on all
#' pairwise differences. At \eqn{\lambda = 0} every group keeps its mean; as
#' \eqn{\lambda} grows, groups fuse into clusters that share one coefficient,
#' until all groups share the grand mean. The path is piecewise linear and is
#' followed exactly, event by event.
#'
#' @details
#' \subsection{Weight schemes}{
#'   With \eqn{m_k}, \eqn{n_k}, \eqn{v_k} the mean, size and variance of
#'   group k:
#'   \describe{
#'   \item{"default"}{\eqn{w_{kl} = n_k n_l}{w_kl = n_k n_l}.}
#'   \item{"laplace"}{\eqn{n_k n_l \exp(-\gamma |m_k - m_l|)}{n_k n_l
#'     exp(-gamma |m_k - m_l|)}.}
#'   \item{"gaussian"}{\eqn{n_k n_l \exp(-\gamma (m_k - m_l)^2)}{n_k n_l
#'     exp(-gamma (m_k - m_l)^2)}.}
#'   \item{"adaptive"}{\eqn{n_k n_l / |m_k - m_l|^\gamma}{n_k n_l /
#'     |m_k - m_l|^gamma}; groups with equal means have an infinite weight
#'     and stay fused at every level.}
#'   \item{"naivettest"}{\eqn{1 / \sqrt{1/n_k + 1/n_l}}{1 / sqrt(1/n_k +
#'     1/n_l)}.}
#'   \item{"ttest"}{the pooled standard deviation of the pair divided by
#'     \eqn{\sqrt{1/n_k + 1/n_l}}{sqrt(1/n_k + 1/n_l)}.}
#'   \item{"welch"}{\eqn{\sqrt{v_k/n_k + v_l/n_l} / (1/n_k + 1/n_l)}{sqrt(v_k
#'     / n_k + v_l / n_l) / (1/n_k + 1/n_l)}.}
#'   \item{"personal"}{\code{W[k, l]}, a symmetric non-negative matrix that
#'     you give.}
#'   }
#'   The distance-based schemes ("laplace", "gaussian", "adaptive") need
#'   \code{gamma >= 0}; \code{gamma} should be on the scale of one over the
#'   differences between the group means (or their squares, for
#'   "gaussian"). "ttest" and "welch" use the group variances; a group of one
#'   observation counts with variance 0.
#' }
#'
#' \subsection{The scale of lambda}{
#'   The levels at which groups fuse grow with the differences between the
#'   means and shrink as the weights grow, so how they move with the sizes
#'   depends on how the weights do. Under "default" two
#'   groups on their own, of sizes \eqn{n_a} and \eqn{n_b}, fuse at
#'   \eqn{\lambda = |m_a - m_b| / (n_a + n_b)}{lambda = |m_a - m_b| / (n_a +
#'   n_b)}. With every size multiplied by c, the same partitions come at
#'   levels divided by c under the schemes of products of sizes ("default",
#'   "laplace", "gaussian", "adaptive"), multiplied by
#'   \eqn{\sqrt{c}}{sqrt(c)} under "naivettest", "ttest" and "welch"
#'   (nearly so for "ttest", whose pooled variances count n - 1), and by c under
#'   "personal"; with the response multiplied by s, "default" and
#'   "personal" reach them at levels multiplied by s. A level therefore
#'   means little on its own from one data set to another: compare
#'   partitions and numbers of clusters, or levels as a fraction of the last
#'   fusion level (\code{plot(fit, fraction = TRUE)}).
#'   \code{\link{cv.kelto}} scores each fold at the level that answers to
#'   \eqn{\lambda} at the fold's smaller sizes.
#' }
#'
#' \subsection{Splits and the choice of algorithm}{
#'   When the weights are \eqn{w_{kl} = n_k n_l g_{kl}}{w_kl = n_k n_l
#'   g_kl} with g falling off away from the diagonal in the order of the
#'   means (for groups i < j < k in that order, \eqn{g_{ik}}{g_ik} is at
#'   most \eqn{g_{ij}}{g_ij} and \eqn{g_{jk}}{g_jk}), a cluster that has
#'   fused never splits again, and the path is a tree of fusions that kelto
#'   builds in \eqn{O(K \log K)}{O(K log K)} time (the package's
#'   \file{doc/splits.md} has the proof). That covers "default", and
#'   "laplace", "gaussian" and "adaptive" (\code{gamma >= 0}), which get the
#'   tree. Under the t-test-based schemes ("naivettest", "ttest", "welch")
#'   and under "personal" weights clusters can split again as
#'   \eqn{\lambda} grows, so those are fitted with the general algorithm,
#'   which checks every new cluster with a maximum-flow computation and
#'   splits it when the penalty tears it apart. Set \code{split = FALSE} to
#'   force the fusion tree (faster, but a solution of the problem only when
#'   no split would occur), or \code{split = TRUE} to use the general
#'   algorithm under the other schemes too. With the general algorithm, only
#'   clusters of at most \code{mxSplitSize} groups are checked; larger
#'   clusters are kept whole.
#' }
#'
#' \subsection{Numerical tolerance}{
#'   The split checks of the general algorithm find the level at which a
#'   cluster splits exactly (by Newton's method on the cuts of its pairs)
#'   and compare flows with the capacities of their network and levels with
#'   the level, to the relative tolerance \code{epsilon} (default
#'   \eqn{10^{-10}}{1e-10}). When every cluster is checked (\code{mxSplitSize}
#'   at least K), the fit is certified over its whole path (see
#'   \code{\link{kkt}}) before it is returned. When a check reports that its
#'   tolerance was too tight, or the path misses the optimality conditions by
#'   more than \eqn{10^{-8}}{1e-8} of the data's scale, the fit is retried up
#'   to twice with a tolerance 100 times larger, with a message; the
#'   tolerance that worked is stored in the fit. A fit that still fails is an
#'   error of class \code{"kelto_split_failure"}.
#' }
#'
#' \subsection{Observations in a database}{
#'   \code{data} may be a dbplyr lazy table over any DBI backend (or a
#'   sparklyr table): the database then computes each group's count, mean
#'   and sum of squared deviations in one grouped query, and only one row
#'   per group reaches R. The sums are taken around each group's mean,
#'   which the same query computes first (a grouped subquery joined to the
#'   rows), so the variances are as exact as \code{var()} makes them:
#'   plain sums of squares lose them to cancellation when the mean is
#'   large against the spread. The formula must name two columns,
#'   \code{response ~ group}; compute other terms with
#'   \code{dplyr::mutate()} on the table first. The fit holds no
#'   observations (as one from \code{\link{kelto_stats}}).
#'   \code{\link{cv.kelto}} draws its folds in the database too. The query
#'   uses only translations that the common backends share; it was tried
#'   on SQLite (RSQLite) and DuckDB (duckdb). A table without the named
#'   columns, a grouping column whose values cannot label groups and a
#'   closed connection are errors of class \code{"kelto_argument_error"}
#'   or \code{"kelto_database_error"} (both \code{"kelto_error"}), and so
#'   is a query the database refuses.
#' }
#'
#' @param x a numeric response (default method) or a formula (formula
#'   method).
#' @param group the group of each observation: a factor, or a vector that
#'   \code{factor()} turns into one. Levels without observations are
#'   dropped.
#' @param formula a formula \code{response ~ group} with one grouping
#'   variable.
#' @param data a data frame holding the variables of \code{formula}, or a
#'   database table (a dbplyr lazy table, \code{dplyr::tbl(con, ...)}, see
#'   Details) whose columns they are.
#' @param subset,na.action as in \code{\link[stats]{lm}}: rows with a
#'   missing response or group are handled by \code{na.action}, by default
#'   \code{getOption("na.action")} (\code{na.omit} unless set otherwise;
#'   \code{na.fail} makes them an error). \code{print} tells how many
#'   were left out. On a database table, \code{subset} is an expression
#'   that the database evaluates (translated by dbplyr).
#' @param weights the weight scheme, one of "default", "laplace",
#'   "gaussian", "adaptive", "naivettest", "ttest", "welch", "personal".
#' @param gamma the parameter of the "laplace", "gaussian" and "adaptive"
#'   schemes.
#' @param distances how those schemes measure the distance between two
#'   group means: \code{"sd"} (the default) in units of the standard
#'   deviation of the group means, so that \code{gamma} does not depend on
#'   the units of the response; \code{"raw"} on the scale of the response.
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
#'   algorithm reports its events as it finds them).
#' @param threads the number of threads the engine may use for this fit
#'   (and, in \code{\link{cv.kelto}}, its folds); by default
#'   \code{\link{kelto_threads}()}, lowered where threads would cost more
#'   than they share (one thread per thousand groups on the general
#'   algorithm; one on the fusion tree under "default" weights, which has no
#'   work to share). Results are the same at any number.
#' @param ... passed from the generic to the methods.
#'
#' @return An object of class \code{"kelto"}: a list with
#'   \item{groups}{a data frame of the group summaries (label, mean, size,
#'     variance), in the order of the labels.}
#'   \item{lambda}{0 and the event levels of the path, increasing: the
#'     levels at which clusters fuse or split.}
#'   \item{nclusters}{the number of clusters from each of those levels up to
#'     the next.}
#'   \item{path}{the event table: one row per event level with the level
#'     (\code{lambda}), what happened there (\code{kind}: fusion, split or
#'     both), the numbers of \code{fusions} and \code{splits} and the number
#'     of clusters after it (\code{nclusters}). \code{summary()} lists the
#'     clusters formed at each event; \code{\link{members}} gives the members
#'     of every cluster at any level.}
#'   \item{nodes}{the path itself: every cluster that ever exists, with the
#'     level at which it forms, its coefficient there, its slope, its
#'     members and the cluster it becomes. The path is linear in between, so
#'     \code{coef}, \code{clusters}, \code{plot} and \code{as.hclust} are
#'     answered from it exactly, without running the engine again.}
#'   \item{order}{the groups in increasing order of their means (row numbers
#'     of \code{groups}).}
#'   \item{settings}{scheme, gamma, W, algorithm, mxSplitSize, epsilon.}
#'   \item{na.action, dropped}{from the formula method: the rows that
#'     \code{na.action} left out (as in \code{\link[stats]{lm}}; not on a
#'     database table) and their number.}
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
kelto.formula <- function(formula, data, subset, na.action, ...) {
  call <- userCall(match.call(), "kelto")
  mf <- match.call(expand.dots = FALSE)
  if (!missing(data) && isLazyTable(data)) {
    summaries <- tableSummaries(data, formula,
                                naAction = callNaAction(mf, parent.frame()),
                                subset = mf$subset, env = parent.frame())
    fit <- tableFit(summaries, ...)
  } else {
    frame <- groupFrame(mf, parent.frame())
    fit <- describeFrame(kelto.default(frame[[1L]], frame[[2L]], ...), frame)
  }
  fit$call <- call
  fit
}

#' @rdname kelto
#' @export
kelto.default <- function(x, group, weights = weightSchemes, gamma = 1,
                          distances = c("sd", "raw"), W = NULL, split = NULL,
                          mxSplitSize = NULL, epsilon = NULL, verbose = FALSE,
                          threads = NULL, ...) {
  call <- userCall(match.call(), "kelto")
  checkNoExtra(...)
  weights <- matchScheme(weights)
  group <- checkObservations(x, group)
  stats <- groupStatistics(x, group)
  # As in kelto_stats(): a call that gives no setting takes the plain fit.
  fit <- if (nargs() == 2L) plainFit(stats, "sd") else
    fitStatistics(stats, weights, gamma, distances, W, split,
                  mxSplitSize, epsilon, verbose, threads,
                  gammaGiven = !missing(gamma))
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
#' The weight schemes, the choice of algorithm, the tolerance and the scale
#' of \eqn{\lambda} are those of \code{\link{kelto}}: see its Details.
#' A fit from summaries holds no observations, so \code{fitted},
#' \code{residuals} and \code{augment} without data need a fit from
#' \code{kelto}.
#'
#' @inheritParams kelto
#' @param means the group means.
#' @param sizes the numbers of observations in the groups: whole numbers of
#'   at least 1.
#' @param variances the group variances: the schemes "ttest" and "welch"
#'   use them, and so do the criteria, likelihood and standard errors of
#'   \code{\link{kelto_criteria}}, \code{\link{logLik.kelto}} and
#'   \code{\link{cluster_table}}.
#' @param labels the group labels; by default \code{names(means)}, else
#'   \code{1:K}.
#' @return An object of class \code{"kelto"}, as from \code{\link{kelto}}.
#' @examples
#' kelto_stats(means = c(a = 1, b = 1.4, c = 3), sizes = c(5, 4, 6))
#' @export
kelto_stats <- function(means, sizes, variances = NULL, labels = names(means),
                        weights = weightSchemes, gamma = 1,
                        distances = c("sd", "raw"), W = NULL, split = NULL,
                        mxSplitSize = NULL, epsilon = NULL, verbose = FALSE,
                        threads = NULL) {
  # As match.call() gives it, at less cost: this runs in every bootstrap.
  call <- match.call(kelto_stats, sys.call())
  force(labels)
  weights <- matchScheme(weights)
  means <- as.vector(means)
  sizes <- as.vector(sizes)
  K <- length(means)
  checkSummaries(means, sizes)
  needVariances <- any(weights == c("ttest", "welch"))
  if (is.null(variances)) {
    if (needVariances) {
      argumentError("'variances' are needed by the \"", weights, "\" scheme")
    }
    # Zeros, which pass every check below.
    variances <- numeric(K)
  } else {
    variances <- checkStatVariances(variances, sizes, needVariances)
  }
  if (is.null(labels)) {
    labels <- as.character(seq_len(K))
  } else {
    labels <- as.character(labels)
    if (length(labels) != K || anyNA(labels) || anyDuplicated(labels)) {
      argumentError("'labels' must hold one distinct label per group (", K, ")")
    }
  }
  stats <- newFrame(label = labels, mean = as.double(means),
                    size = as.integer(sizes), variance = as.double(variances))
  # A call that gives no setting (as the thousands of a bootstrap do) goes
  # straight to the fit that fitStatistics() would choose for it after
  # checking each setting.
  settingsGiven <- nargs() - 2L - !missing(variances) - !missing(labels)
  fit <- if (settingsGiven == 0L) plainFit(stats, "sd") else
    fitStatistics(stats, weights, gamma, distances, W, split,
                  mxSplitSize, epsilon, verbose, threads,
                  gammaGiven = !missing(gamma))
  fit$call <- call
  fit
}

# The variances of kelto_stats(), one per group; missing ones of groups of
# one observation count as 0. `needed`: whether the scheme uses them.
checkStatVariances <- function(variances, sizes, needed) {
  K <- length(sizes)
  variances <- as.vector(variances)
  if (!is.numeric(variances) || length(variances) != K) {
    argumentError("'variances' must be a numeric vector with one variance per group (",
                  K, ")")
  }
  if (anyNA(variances)) variances[sizes == 1 & is.na(variances)] <- 0
  if (needed && (!all(is.finite(variances)) || any(variances < 0))) {
    argumentError("'variances' must be finite and non-negative")
  }
  variances
}

# The means and sizes of kelto_stats(), vectors without attributes: the
# native check runs the checks below in one pass, in this order, and names
# the first that fails.
checkSummaries <- function(means, sizes) {
  fault <- .Call(C_summaryFault, means, sizes)
  if (is.null(fault)) return(invisible())
  switch(fault,
    means = argumentError("'means' must be a numeric vector of at least one ",
                          "group"),
    meansFinite = argumentError("'means' must be finite (no missing, ",
                                "infinite or NaN values)"),
    sizes = argumentError("'sizes' must be a numeric vector with one size ",
                          "per group (", length(means), ")"),
    sizesWhole = argumentError("'sizes' must be whole numbers of ",
                               "observations, at least 1"),
    sizesTotal = argumentError("'sizes' add up to more observations than an ",
                               "integer can count"))
}

# Per-group mean, size and variance (0 for a group of one observation), in
# the order of the factor levels.
groupStatistics <- function(x, group) {
  stats <- groupSummaries(as.double(x), as.integer(group), nlevels(group))
  newFrame(label = levels(group), mean = stats$mean,
           size = as.integer(stats$size), variance = stats$variance)
}

# Checks the settings, sorts the groups by mean, runs the path and wraps it.
# `stats` is in the user's group order.
fitStatistics <- function(stats, weights, gamma, distances, W, split,
                          mxSplitSize, epsilon, verbose, threads, gammaGiven) {
  K <- length(stats$mean)
  if (plainSettings(weights, W, split, mxSplitSize, epsilon, verbose, threads,
                    gammaGiven)) {
    return(plainFit(stats, matchDistances(distances)))
  }
  gamma <- checkGamma(weights, gamma)
  distances <- matchDistances(distances)
  split <- checkFlag(split, "split", allowNull = TRUE)
  verbose <- checkFlag(verbose, "verbose")
  if (!is.null(threads)) threads <- checkThreads(threads, "'threads'")
  checkVariances(stats, weights)
  if (weights == "personal") {
    W <- checkWeightMatrix(W, stats$label)
  } else {
    if (!is.null(W)) {
      argumentWarning("'W' is used only by the \"personal\" scheme; ",
                      "ignored under \"", weights, "\"")
    }
    W <- NULL
  }
  if (gammaGiven && !any(weights == distanceSchemes)) {
    argumentWarning("'gamma' is used only by the \"laplace\", ",
                    "\"gaussian\" and \"adaptive\" schemes; ignored under \"",
                    weights, "\"")
  }
  if (weights == "ttest" && sum(stats$size == 1L) > 1L) {
    argumentError("the \"ttest\" scheme needs at most one group of a single ",
                  "observation (the pooled variance of two such groups is ",
                  "undefined)")
  }
  if (is.null(split)) split <- !any(weights == noSplitSchemes)
  given <- c(mxSplitSize = !is.null(mxSplitSize), epsilon = !is.null(epsilon))
  mxSplitSize <- checkMxSplitSize(mxSplitSize, K)
  epsilon <- checkEpsilon(epsilon, K, check = split)
  if (!split && any(given)) {
    ignored <- names(given)[given]
    argumentWarning(paste0("'", ignored, "'", collapse = " and "),
                    if (length(ignored) == 1L) " applies" else " apply",
                    " to the general algorithm only; ignored on the fusion ",
                    "tree")
  }
  settings <- fitSettings(weights, gamma, W, split, mxSplitSize, epsilon,
                          verbose, distances,
                          distanceUnitOf(stats$mean, weights, distances),
                          threads)
  fit <- buildFit(stats, settings)
  checkUnderflow(fit)
  fit
}

# Whether a fit takes every setting at its default under "default" weights,
# which every check accepts as it is: the settings of most fits, and of
# bootstraps and simulations that run thousands of them, so they go
# straight to the fit (the unit of the distances is 1 and no weight can
# underflow under that scheme).
plainSettings <- function(weights, W, split, mxSplitSize, epsilon, verbose,
                          threads, gammaGiven) {
  weights == "default" && !gammaGiven && is.null(W) && is.null(split) &&
    is.null(mxSplitSize) && is.null(epsilon) && identical(verbose, FALSE) &&
    is.null(threads)
}

fitSettings <- function(weights, gamma, W, split, mxSplitSize, epsilon,
                        verbose, distances, unit, threads) {
  list(weights = weights, gamma = gamma, W = W,
       algorithm = if (split) "general" else "nosplit",
       mxSplitSize = mxSplitSize, epsilon = epsilon, verbose = verbose,
       distances = distances, unit = unit, threads = threads)
}

# Weights that underflow to 0 join no groups: a path under a distance-based
# scheme that ends with several clusters has lost the weights between them.
checkUnderflow <- function(fit) {
  settings <- fit$settings
  if (!any(settings$weights == distanceSchemes)) return(invisible())
  left <- fit$nclusters[length(fit$nclusters)]
  if (left > 1L) {
    argumentWarning("under \"", settings$weights, "\" with gamma = ",
                    format(settings$gamma, digits = 4L), " the weights ",
                    "between some groups underflow to 0: the path ends with ",
                    left, " clusters that never fuse; use a smaller 'gamma'")
  }
}

# Runs the path once on the sorted groups and wraps it: the fit keeps the
# path object and the event table, and answers every later question from
# them.
buildFit <- function(stats, settings) {
  # The thread count is looked up once for every native call of the fit.
  threads <- fitThreads(settings, length(stats$mean))
  if (plainTree(settings)) {
    # The most common fit sorts its groups in the same native call.
    run <- defaultTree(stats, settings, treeOptions(settings, threads))
  } else {
    problem <- sortedProblem(stats, settings$W)
    engine <- settings
    engine$threads <- threads
    run <- runPath(problem, engine)
    run$order <- problem$order
  }
  # A widened tolerance is kept, so that folds start from it.
  settings$epsilon <- run$epsilon
  settings$verbose <- FALSE
  newFit(stats, run, settings)
}

# The fit at plainSettings(), the most common one (and every one of a
# bootstrap), without the steps buildFit() takes for other settings.
plainFit <- function(stats, distances) {
  K <- length(stats$mean)
  settings <- fitSettings("default", 1, NULL, FALSE, K, defaultEpsilon(K),
                          FALSE, distances, 1, NULL)
  # No step of the default tree runs in parallel, so it takes one thread
  # whatever the option says; a faulty option is still an error.
  threadOption()
  newFit(stats, defaultTree(stats, settings, plainTreeOptions), settings)
}

# The fit object of the groups `stats` (in the user's order) from the run
# of their path: its order, nodes, events, and levels from 0 with their
# numbers of clusters.
newFit <- function(stats, run, settings) {
  fit <- list(groups = stats, order = run$order, nodes = run$path,
              path = run$events, lambda = run$lambda,
              nclusters = run$nclusters, settings = settings)
  class(fit) <- "kelto"
  fit
}

# The call as the user wrote it: with the generic's name, not the method's.
userCall <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}

# The model frame of `response ~ group` from the call of a formula method
# (its formula, data, subset and na.action), checked. Missing values are
# handled as lm() handles them: by the na.action of the call, else
# getOption("na.action"); the rows left out stay in the frame's attribute
# "na.action".
groupFrame <- function(call, env) {
  keep <- match(c("formula", "data", "subset", "na.action"), names(call), 0L)
  call <- call[c(1L, keep)]
  call$drop.unused.levels <- TRUE
  call[[1L]] <- quote(stats::model.frame)
  names(call)[names(call) == "formula"] <- ""
  frame <- tryCatch(eval(call, env), error = function(e) {
    if (grepl("missing values", conditionMessage(e))) missingValuesError()
    argumentError("'formula' cannot be evaluated (with 'data' and ",
                  "'subset'): ", conditionMessage(e))
  })
  omitted <- attr(frame, "na.action")
  frame <- checkFrame(frame)
  attr(frame, "na.action") <- omitted
  frame
}

missingValuesError <- function() {
  argumentError("'formula': the data hold missing values; remove them ",
                "or set na.action = na.omit")
}

# A fit from a formula's frame: its terms, its grouping variable and the
# rows that na.action left out.
describeFrame <- function(fit, frame) {
  fit$terms <- attr(frame, "terms")
  fit$groupVariable <- names(frame)[2L]
  fit$na.action <- attr(frame, "na.action")
  fit$dropped <- length(fit$na.action)
  fit
}

# The line of print() on the observations that na.action left out, as
# print(summary(lm)) has it.
printDropped <- function(fit) {
  if (length(fit$dropped) && fit$dropped > 0) {
    cat(sprintf("(%s deleted due to missingness)\n",
                counted(fit$dropped, "observation")))
  }
}

checkFrame <- function(frame) {
  terms <- attr(frame, "terms")
  labels <- attr(terms, "term.labels")
  if (attr(terms, "response") != 1L || length(labels) != 1L ||
      ncol(frame) < 2L) {
    argumentError("'formula' must have the form response ~ group, with one ",
                  "grouping variable (or a:b for the groups of two)")
  }
  if (ncol(frame) > 2L) {
    # An interaction a:b: its groups are the combinations that occur, named
    # as R's ":" names them.
    group <- interaction(frame[-1L], sep = ":", lex.order = TRUE, drop = TRUE)
    frame <- structure(list(frame[[1L]], group),
                       names = c(names(frame)[1L], labels),
                       terms = terms, class = "data.frame",
                       row.names = attr(frame, "row.names"))
  }
  frame
}
