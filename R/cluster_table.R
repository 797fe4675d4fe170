#' The grouping at one level: a table of clusters and a letter display
#'
#' \code{cluster_table} gives one row per cluster at a level of the path: its
#' member groups, number of observations, refitted mean (the mean of all
#' its observations) with standard error and confidence interval.
#' \code{cluster_letters} gives every group a letter, the same letter for the
#' groups of one cluster, in the style of the letter displays of multiple
#' comparisons (as Tukey's honest significant differences are often
#' shown), so that the two read side by side.
#'
#' The standard errors use the pooled within-group variance,
#' \eqn{s^2 = \sum_k (n_k - 1) s_k^2 / (N - K)}{s^2 = sum_k (n_k - 1)
#' s_k^2 / (N - K)} over the K groups and N
#' observations, the residual variance of the one-way ANOVA of the groups,
#' which does not depend on the partition: a cluster of n observations has
#' standard error \eqn{s / \sqrt{n}}{s / sqrt(n)} and the interval uses the t
#' quantile with N - K degrees of freedom. They hold for the partition
#' taken as fixed: when the level was chosen from the same data (by a
#' criterion or by cross-validation), the intervals are narrower than the
#' uncertainty of the whole procedure, as they are after any data-driven
#' model choice. Without within-group replication (N = K) or with unknown
#' variances they are \code{NA}, with a warning.
#'
#' Clusters are numbered as by \code{\link{clusters}}: in the order of
#' their lowest group mean. Letters are given by the refitted cluster
#' means: "a" to the cluster of the highest mean (as in the usual
#' displays; \code{decreasing = FALSE} gives "a" to the lowest), then
#' "b" and so on; past 26 clusters come "A" to "Z", and past 52 the letters
#' followed by a number ("a1", ...).
#'
#' @param object a fit from \code{\link{kelto}} or \code{\link{kelto_stats}},
#'   or a result of \code{\link{cv.kelto}} or of
#'   \code{\link{kelto_stability}}.
#' @param lambda one level; for a fit, or "BIC", "AIC" or "GCV" for the
#'   level the criterion chooses (see \code{\link{kelto_select}}); for a
#'   cross-validation, "lambda.1se" or "lambda.min".
#' @param conf.level the confidence level of the intervals.
#' @param decreasing give "a" to the cluster of the highest mean.
#' @param ... nothing: an argument the methods do not take is an error.
#' @return \code{cluster_table}: a data frame with one row per cluster and the
#'   columns \code{cluster}, \code{members} (the labels of its groups, in
#'   order of their means, separated by commas), \code{groups} (their
#'   number), \code{size} (observations), \code{mean}, \code{se},
#'   \code{lower}, \code{upper}; the level as attribute \code{"lambda"}.
#'   \code{cluster_letters}: a data frame with one row per group, in
#'   decreasing order of the group means (increasing with
#'   \code{decreasing = FALSE}), and the columns \code{group},
#'   \code{mean} (the group's own mean), \code{size}, \code{cluster} and
#'   \code{letter}; the level as attribute \code{"lambda"}.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' cluster_table(fit)
#' cluster_letters(fit)
#' # side by side with Tukey's honest significant differences
#' TukeyHSD(aov(count ~ spray, data = InsectSprays))
#' @export
cluster_table <- function(object, ...) UseMethod("cluster_table")

#' @rdname cluster_table
#' @export
cluster_table.default <- function(object, ...) checkKelto(object)

#' @rdname cluster_table
#' @export
cluster_table.kelto <- function(object, lambda = "BIC", conf.level = 0.95, ...) {
  checkNoExtra(...)
  at <- levelFit(object, lambda, relax = TRUE)
  out <- groupingTable(object$groups, at$cluster, at$beta,
                       pooledSpread(object), conf.level)
  attr(out, "lambda") <- at$lambda
  out
}

# The table of a grouping: `cluster` and `beta` (the refitted mean of each
# group's cluster) by group, `spread` the pooled within-group spread.
groupingTable <- function(groups, cluster, beta, spread, conf.level) {
  if (!is.numeric(conf.level) || length(conf.level) != 1L ||
      !is.finite(conf.level) || conf.level <= 0 || conf.level >= 1) {
    argumentError("'conf.level' must be one number between 0 and 1")
  }
  ids <- sort(unique(cluster))
  members <- split(seq_along(cluster), factor(cluster, ids))
  size <- vapply(members, function(i) sum(groups$size[i]), numeric(1))
  se <- spread$sigma / sqrt(size)
  half <- stats::qt((1 + conf.level) / 2, spread$df) * se
  mean <- unname(beta[vapply(members, `[`, integer(1), 1L)])
  data.frame(
    cluster = ids,
    members = vapply(members, function(i) {
      paste(groups$label[i[order(groups$mean[i])]], collapse = ", ")
    }, character(1)),
    groups = lengths(members), size = as.integer(size), mean = mean,
    se = se, lower = mean - half, upper = mean + half,
    row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname cluster_table
#' @export
cluster_table.cv.kelto <- function(object, lambda = "lambda.1se", ...) {
  cluster_table.kelto(object$fit, cvLevel(object, lambda), ...)
}

#' @rdname cluster_table
#' @export
cluster_letters <- function(object, lambda = "BIC", decreasing = TRUE) {
  if (inherits(object, "kelto_groups")) {
    decreasing <- checkFlag(decreasing, "decreasing")
    return(groupingLetters(object$stats, object$cluster,
                           object$coefficients, decreasing))
  }
  if (inherits(object, "cv.kelto")) {
    if (missing(lambda)) lambda <- "lambda.1se"
    lambda <- cvLevel(object, lambda)
    object <- object$fit
  }
  checkKelto(object)
  decreasing <- checkFlag(decreasing, "decreasing")
  at <- levelFit(object, lambda, relax = TRUE)
  out <- groupingLetters(object$groups, at$cluster, at$beta, decreasing)
  attr(out, "lambda") <- at$lambda
  out
}

# The letters of a grouping: `cluster` and `beta` by group as above.
groupingLetters <- function(groups, cluster, beta, decreasing) {
  # Clusters ranked by their refitted means; a group's letter is its
  # cluster's rank.
  ids <- sort(unique(cluster))
  clusterMean <- beta[match(ids, cluster)]
  rank <- order(order(clusterMean, decreasing = decreasing))
  letter <- letterCodes(length(ids))[rank[match(cluster, ids)]]
  out <- data.frame(group = groups$label, mean = groups$mean,
                    size = groups$size, cluster = unname(cluster),
                    letter = letter, stringsAsFactors = FALSE)
  out <- out[order(out$mean, decreasing = decreasing), , drop = FALSE]
  rownames(out) <- NULL
  out
}

# "a" to "z", "A" to "Z", then the same followed by 1, 2, ...
letterCodes <- function(n) {
  alphabet <- c(letters, LETTERS)
  i <- seq_len(n) - 1L
  round <- i %/% length(alphabet)
  paste0(alphabet[i %% length(alphabet) + 1L],
         ifelse(round > 0L, round, ""))
}

# The pooled within-group standard deviation and its degrees of freedom;
# NA (with a warning) where the data cannot give it.
pooledSpread <- function(object) {
  groups <- object$groups
  df <- sum(groups$size) - nrow(groups)
  within <- tryCatch(withinSquares(object), error = function(e) e)
  if (inherits(within, "error") || df < 1) {
    keltoWarning("kelto_variance_warning", if (df < 1) {
      "every group holds one observation: no within-group variance"
    } else {
      conditionMessage(within)
    }, "; standard errors and intervals are NA")
    return(list(sigma = NA_real_, df = NA_real_))
  }
  list(sigma = sqrt(within / df), df = df)
}
