# Which groups differ: the grouping that kelto hands a user by default.
# `groupChoice()` is the one runner of the choice, from group summaries
# alone, so that a fit, a bootstrap replicate and a study data set all go
# through the same code.

#' Which groups differ
#'
#' Chooses the grouping of the groups: which of them share one mean and
#' which differ. The candidate groupings are the partitions of an exact
#' fusion path; each is scored, and refined, as a model of the group means
#' whose noise is known from the observations within the groups.
#'
#' The group means \eqn{m_k} of the one-way layout are modelled as drawn
#' from a few levels (atoms) \eqn{\mu_1 < \dots < \mu_L}{mu_1 < ... < mu_L}
#' with shares \eqn{\pi_j}{pi_j}, each observed with the noise of its
#' group's mean, \eqn{\sigma^2 / n_k}{sigma^2 / n_k}:
#' \deqn{m_k \sim \sum_j \pi_j N(\mu_j, \sigma^2 / n_k).}{m_k ~ sum_j pi_j
#' N(mu_j, sigma^2 / n_k).}
#' The noise variance \eqn{\sigma^2}{sigma^2} is fitted together with the
#' levels from all observations: their scatter about their group means
#' (N - K degrees of freedom, which one-way data give for free and which
#' does not depend on the grouping) and the scatter of the group means
#' about their levels. So the model of L levels has only 2L free parameters,
#' and its likelihood is not fooled, as the residual sum of squares of a
#' grouping is, by groupings found after sorting the means.
#'
#' The choice runs in three steps.
#' \enumerate{
#'   \item The F test of the one-way ANOVA tests whether the groups differ
#'     at all; when its p-value exceeds \code{alpha}, all groups form one
#'     cluster. So under no difference one cluster is returned in at least
#'     1 - \code{alpha} of data sets (with normal noise).
#'   \item The exact path under \code{"adaptive"} weights
#'     (\code{\link{kelto}}) gives, for every number of clusters L it passes
#'     through, a partition of the groups. The EM algorithm (with squared
#'     extrapolation, Varadhan and Roland 2008) fits the mixture of L levels
#'     twice, from that partition's cluster means and from the quantiles of
#'     the group means, and keeps the higher likelihood; the shares carry one
#'     pseudo-group each (a Dirichlet prior), so that with few groups no
#'     level is fitted to a single stray mean. The number of levels minimises
#'     \eqn{-2 \log L + (2L - 1)\,\mathrm{penalty}\,\log K}{-2 log-likelihood
#'     + (2L - 1) penalty log K}: BIC with \code{penalty = 1}. The F test
#'     already guards the answer "no difference", so the default takes half
#'     of BIC's penalty, which finds close levels that BIC merges.
#'   \item With \code{refine = TRUE} every group joins the level it most
#'     probably comes from (its largest posterior probability); with
#'     \code{refine = FALSE} the grouping is the path's partition whose
#'     refined mixture scored best.
#' }
#' The coefficients are the refitted means: the mean of all observations
#' of a group's cluster.
#'
#' On 34 simulated designs with a known truth (\code{bench/recovery_study.R}
#' in the sources; the README has the table) this choice recovers the true
#' grouping more closely, on average, than cross-validating the path
#' (\code{\link{cv.kelto}}), than BIC on the path
#' (\code{\link{kelto_select}}) and than the Scott-Knott procedure, SCOPE,
#' DMRnet and Tukey's letters (mean adjusted Rand index 0.76 against 0.70
#' for the best of them); only where the noise alone decides between levels
#' one unit apart does Scott-Knott stay a little ahead.
#' Cross-validation of the path stays available as \code{\link{cv.kelto}}.
#' \code{\link{kelto_stability}} tells how sure the grouping is.
#'
#' @param x a formula \code{y ~ g}, the response, or a fit from
#'   \code{\link{kelto}} or \code{\link{kelto_stats}} (with its variances).
#' @param group the grouping of the observations (with the default method).
#' @param data,subset,na.action as for \code{\link{kelto}}: \code{data} may
#'   be a data frame or a database table (a dbplyr lazy table), from which
#'   only the group summaries are fetched.
#' @param alpha the level of the F test that guards the answer "no
#'   difference"; 1 skips the test.
#' @param sigma the noise standard deviation, when it is known; by default
#'   it is estimated within the groups, which needs some group with more
#'   than one observation.
#' @param penalty the multiple of BIC's penalty, log K per free parameter,
#'   that the number of levels pays (see Details).
#' @param refine let each group join its most probable level (see Details).
#' @param maxClusters the largest number of clusters considered.
#' @param threads the engine's threads, as for \code{\link{kelto}}.
#' @param object,digits,... an object of class \code{"kelto_groups"}, the
#'   digits to print, nothing else (an argument the methods do not take
#'   is an error).
#' @return An object of class \code{"kelto_groups"}: \code{cluster} (the
#'   cluster of every group, numbered from the lowest mean up, named by the
#'   labels), \code{coefficients} (the refitted mean of every group's
#'   cluster), \code{nclusters}, \code{sigma} and \code{df} (the noise
#'   standard deviation and its degrees of freedom), \code{p.value} (of the
#'   F test), \code{scores} (the log-likelihood and criterion of every
#'   number of levels tried), \code{fit} (the path of the candidates), \code{lambda}
#'   (the level of that path whose partition started the chosen fit),
#'   \code{stats} (the group summaries) and the observations. It answers
#'   \code{clusters()}, \code{nclusters()}, \code{members()}, \code{coef()},
#'   \code{predict()}, \code{cluster_table()}, \code{cluster_letters()},
#'   \code{plot()} and \code{print()}.
#' @references
#' Fraley, C. and Raftery, A. E. (2002). Model-based clustering,
#' discriminant analysis, and density estimation. \emph{Journal of the
#' American Statistical Association} 97, 611-631.
#'
#' Schwarz, G. (1978). Estimating the dimension of a model. \emph{Annals of
#' Statistics} 6, 461-464.
#'
#' Varadhan, R. and Roland, C. (2008). Simple and globally convergent
#' methods for accelerating the convergence of any EM algorithm.
#' \emph{Scandinavian Journal of Statistics} 35, 335-353.
#'
#' Fraley, C. and Raftery, A. E. (2007). Bayesian regularization for normal
#' mixture estimation and model-based clustering. \emph{Journal of
#' Classification} 24, 155-181.
#'
#' Dempster, A. P., Laird, N. M. and Rubin, D. B. (1977). Maximum likelihood
#' from incomplete data via the EM algorithm. \emph{Journal of the Royal
#' Statistical Society B} 39, 1-38.
#' @examples
#' gr <- kelto_groups(count ~ spray, data = InsectSprays)
#' gr
#' clusters(gr)
#' cluster_table(gr)
#' cluster_letters(gr)
#' @export
kelto_groups <- function(x, ...) UseMethod("kelto_groups")

#' @rdname kelto_groups
#' @export
kelto_groups.formula <- function(x, data, subset, na.action, ...) {
  call <- userCall(match.call(), "kelto_groups")
  names(call)[names(call) == "x"] <- ""
  mf <- match.call(expand.dots = FALSE)
  names(mf)[names(mf) == "x"] <- "formula"
  if (!missing(data) && isLazyTable(data)) {
    # From the database only the group summaries arrive.
    summaries <- tableSummaries(data, x,
                                naAction = callNaAction(mf, parent.frame()),
                                subset = mf$subset, env = parent.frame())
    control <- groupSettings(...)
    checkSummaries(summaries$stats$mean, summaries$stats$size)
    out <- groupingOf(summaries$stats, control, NULL, NULL, call)
    out$groupVariable <- summaries$group
    out$dropped <- summaries$dropped
  } else {
    frame <- groupFrame(mf, parent.frame())
    out <- kelto_groups.default(frame[[1L]], frame[[2L]], ...)
    out$groupVariable <- names(frame)[2L]
    out$dropped <- length(attr(frame, "na.action"))
  }
  out$call <- call
  out
}

#' @rdname kelto_groups
#' @export
kelto_groups.default <- function(x, group, alpha = 0.05, sigma = NULL,
                                 penalty = 0.5, refine = TRUE,
                                 maxClusters = NULL, threads = NULL, ...) {
  call <- userCall(match.call(), "kelto_groups")
  checkNoExtra(...)
  control <- groupControl(alpha, sigma, penalty, refine, maxClusters,
                          threads)
  group <- checkObservations(x, group)
  x <- as.double(x)
  groupingOf(groupStatistics(x, group), control, x, as.integer(group), call)
}

#' @rdname kelto_groups
#' @export
kelto_groups.kelto <- function(x, alpha = 0.05, sigma = NULL, penalty = 0.5,
                               refine = TRUE, maxClusters = NULL,
                               threads = NULL, ...) {
  call <- userCall(match.call(), "kelto_groups")
  checkNoExtra(...)
  control <- groupControl(alpha, sigma, penalty, refine, maxClusters,
                          threads)
  stats <- x$groups
  if (is.null(sigma) && any(stats$size > 1L) && variancesNotGiven(x)) {
    argumentError("the within-group variances are unknown: this fit was ",
                  "made from group means and sizes alone; give 'variances' ",
                  "to kelto_stats() or pass 'sigma', the noise standard ",
                  "deviation")
  }
  out <- groupingOf(stats, control, x$y, x$g, call)
  out$groupVariable <- x$groupVariable
  out$dropped <- x$dropped
  out
}

# The grouping of the groups `stats` under `control`, with the observations
# `y` and their group codes `g` where there are any (for the bootstrap).
groupingOf <- function(stats, control, y, g, call) {
  out <- c(groupChoice(stats, control),
           list(stats = stats, control = control, y = y, g = g, call = call))
  class(out) <- "kelto_groups"
  out
}

# The settings of the grouping from the arguments a formula method passes
# on, checked as the other methods check theirs.
groupSettings <- function(alpha = 0.05, sigma = NULL, penalty = 0.5,
                          refine = TRUE, maxClusters = NULL, threads = NULL,
                          ...) {
  checkNoExtra(...)
  groupControl(alpha, sigma, penalty, refine, maxClusters, threads)
}

# The settings of the choice, checked once and kept with the result so that
# every replicate of a bootstrap repeats the same choice.
groupControl <- function(alpha = 0.05, sigma = NULL, penalty = 0.5,
                         refine = TRUE, maxClusters = NULL, threads = NULL) {
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) ||
      alpha <= 0 || alpha > 1) {
    argumentError("'alpha' must be one number in (0, 1]")
  }
  if (!is.null(sigma) && (!is.numeric(sigma) || length(sigma) != 1L ||
                          !is.finite(sigma) || sigma <= 0)) {
    argumentError("'sigma' must be one positive finite number, or NULL")
  }
  if (!is.numeric(penalty) || length(penalty) != 1L || !is.finite(penalty) ||
      penalty <= 0) {
    argumentError("'penalty' must be one positive finite number")
  }
  if (!is.null(maxClusters) &&
      (!is.numeric(maxClusters) || length(maxClusters) != 1L ||
       !is.finite(maxClusters) || maxClusters < 1 ||
       maxClusters != round(maxClusters))) {
    argumentError("'maxClusters' must be one whole number, at least 1")
  }
  if (!is.null(threads)) threads <- checkThreads(threads, "'threads'")
  list(alpha = as.double(alpha), sigma = sigma, penalty = as.double(penalty),
       refine = checkFlag(refine, "refine"),
       maxClusters = if (!is.null(maxClusters)) as.integer(maxClusters),
       threads = threads, quantiles = TRUE, sharePrior = 1)
}

# The noise: the pooled within-group variance, the within-group sum of
# squares and its degrees of freedom, which the mixture fits sigma^2 from
# together with the levels; or the known sigma (infinite degrees of
# freedom, not fitted).
groupNoise <- function(stats, control) {
  if (!is.null(control$sigma)) {
    return(list(variance = control$sigma^2, within = 0, df = Inf,
                estimate = FALSE))
  }
  df <- sum(stats$size) - nrow(stats)
  if (df < 1) {
    argumentError("every group holds one observation, so the noise cannot ",
                  "be estimated within the groups: pass 'sigma', the noise ",
                  "standard deviation, or data with repeated observations ",
                  "in some group")
  }
  within <- sum((stats$size - 1) * stats$variance)
  if (!is.finite(within) || within < 0) {
    argumentError("the within-group variances must be finite and ",
                  "non-negative: pass 'sigma', the noise standard deviation, ",
                  "or data whose squares doubles can hold")
  }
  list(variance = within / df, within = within, df = df, estimate = TRUE)
}

# The p-value of the one-way ANOVA F test (a chi-squared test when sigma is
# known).
anovaPValue <- function(stats, noise) {
  K <- nrow(stats)
  grand <- sum(stats$size * stats$mean) / sum(stats$size)
  between <- sum(stats$size * (stats$mean - grand)^2) / (K - 1)
  if (between == 0) return(1)
  if (noise$variance == 0) return(0)
  ratio <- between / noise$variance
  if (is.finite(noise$df)) {
    stats::pf(ratio, K - 1, noise$df, lower.tail = FALSE)
  } else {
    stats::pchisq(ratio * (K - 1), K - 1, lower.tail = FALSE)
  }
}

# The choice from group summaries `stats` (label, mean, size, variance, in
# the user's group order): the cluster of every group (numbered from the
# lowest cluster mean up, named by the labels), the refitted mean of every
# group's cluster, and how it was reached.
groupChoice <- function(stats, control) {
  K <- nrow(stats)
  noise <- groupNoise(stats, control)
  p <- if (K > 1L) anovaPValue(stats, noise) else 1
  if (p > control$alpha || K == 1L) {
    return(groupResult(stats, rep(1L, K), noise, p, NULL, NULL, NA_real_))
  }
  if (noise$variance == 0) {
    # Noise-free means: the groups of equal means are the clusters.
    return(groupResult(stats, match(stats$mean, sort(unique(stats$mean))),
                       noise, p, NULL, NULL, NA_real_))
  }
  fit <- fitStatistics(stats, "adaptive", 1, "sd", NULL, NULL, NULL, NULL,
                       FALSE, control$threads, gammaGiven = FALSE)
  best <- bestMixture(stats, noise, fit, control)
  cluster <- if (control$refine) best$assignment else best$partition
  groupResult(stats, cluster, noise, p, fit, best$scores, best$lambda)
}

# The candidates of the path, one per number of clusters up to the cap, each
# refined by EM; the one of smallest criterion wins. The search stops three
# candidates past the best: each further level costs 2 penalty log K, more
# than a level the data do not hold gains.
bestMixture <- function(stats, noise, fit, control) {
  K <- nrow(stats)
  cap <- if (is.null(control$maxClusters)) K else min(K, control$maxClusters)
  counts <- fit$nclusters
  levels <- fit$lambda
  keep <- !duplicated(counts) & counts <= cap
  counts <- counts[keep]
  levels <- levels[keep]
  o <- order(counts)
  counts <- counts[o]
  levels <- levels[o]
  perParameter <- control$penalty * log(K)
  # EM runs in units of the noise about the grand mean, where every score
  # is of the order of the data's t statistics whatever the response's
  # scale; the log-likelihood is reported on the response's scale.
  unit <- sqrt(noise$variance)
  center <- sum(stats$size * stats$mean) / sum(stats$size)
  scaled <- stats
  scaled$mean <- (stats$mean - center) / unit
  unitNoise <- list(variance = 1, within = noise$within / noise$variance,
                    df = noise$df, estimate = noise$estimate)
  jacobian <- (K + if (noise$estimate) noise$df else 0) * log(unit)
  best <- NULL
  rows <- vector("list", length(counts))
  for (i in seq_along(counts)) {
    partition <- clusters(fit, levels[i])[, 1L]
    mix <- bestStart(scaled, partition, counts[i], unitNoise,
                     control$quantiles, control$sharePrior)
    L <- length(mix$atoms)
    mix$logLik <- mix$logLik - jacobian
    score <- -2 * mix$logLik + (2 * L - 1) * perParameter
    rows[[i]] <- c(clusters = counts[i], levels = L, logLik = mix$logLik,
                   criterion = score, lambda = levels[i])
    if (is.null(best) || score < best$score) {
      best <- list(score = score, i = i, assignment = mix$assignment,
                   partition = partition, lambda = levels[i])
    }
    if (i >= best$i + 3L) break
  }
  scores <- as.data.frame(do.call(rbind, rows[!vapply(rows, is.null,
                                                       logical(1))]))
  scores$clusters <- as.integer(scores$clusters)
  scores$levels <- as.integer(scores$levels)
  c(best, list(scores = scores))
}

# EM of L levels from the cluster means of the path's partition, and with
# `quantiles` also from the means' quantiles at (1:L - 1/2) / L; the higher
# likelihood wins.
# The path's start suits levels held by few groups, the quantiles levels
# that overlap, where the path's fusions go by the sizes as much as by the
# distances.
bestStart <- function(stats, partition, L, noise, quantiles, sharePrior) {
  start <- as.vector(rowsum(stats$size * stats$mean, partition) /
                       rowsum(stats$size, partition))
  mix <- nativeMixture(stats$mean, stats$size, start, noise,
                       sharePrior = sharePrior)
  if (L == 1L || !quantiles) return(mix)
  spread <- stats::quantile(stats$mean, (seq_len(L) - 0.5) / L, names = FALSE,
                            type = 7)
  other <- nativeMixture(stats$mean, stats$size, spread, noise,
                         sharePrior = sharePrior)
  if (other$logLik > mix$logLik) other else mix
}

# The result of a choice: clusters renumbered from the lowest refitted mean
# up, and every group's refitted cluster mean.
groupResult <- function(stats, cluster, noise, p, fit, scores, lambda) {
  size <- as.double(stats$size)
  clusterMean <- as.vector(rowsum(size * stats$mean, cluster) /
                             rowsum(size, cluster))
  ids <- sort(unique(cluster))
  rank <- rank(clusterMean, ties.method = "first")
  cluster <- rank[match(cluster, ids)]
  names(cluster) <- stats$label
  coefficients <- stats::setNames(sort(clusterMean)[cluster], stats$label)
  list(cluster = cluster, coefficients = coefficients,
       nclusters = length(ids), sigma = sqrt(noise$variance),
       df = noise$df, p.value = p, scores = scores, fit = fit,
       lambda = lambda)
}
