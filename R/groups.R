# Which groups differ: the grouping that kelto hands a user by default.
# `groupChoice()` is the one runner of the choice, from group summaries
# alone, so that a fit, a bootstrap replicate and a study data set all go
# through the same code.

#' Which groups differ
#'
#' Chooses the grouping of the groups: which of them share one mean and
#' which differ.
#'
#' @param x a formula \code{y ~ g}, or the response.
#' @param group the grouping of the observations (with the default method).
#' @param data,subset,na.action as for \code{\link{kelto}}.
#' @param ... further arguments of the method.
#' @return An object of class \code{"kelto_groups"}.
#' @examples
#' gr <- kelto_groups(count ~ spray, data = InsectSprays)
#' clusters(gr)
#' @export
kelto_groups <- function(x, ...) UseMethod("kelto_groups")

#' @rdname kelto_groups
#' @export
kelto_groups.formula <- function(x, data, subset, na.action = stats::na.fail,
                                 ...) {
  call <- userCall(match.call(), "kelto_groups")
  mf <- match.call(expand.dots = FALSE)
  names(mf)[names(mf) == "x"] <- "formula"
  frame <- groupFrame(mf, parent.frame())
  out <- kelto_groups.default(frame[[1L]], frame[[2L]], ...)
  out$call <- call
  out
}

#' @rdname kelto_groups
#' @export
kelto_groups.default <- function(x, group, ...) {
  call <- userCall(match.call(), "kelto_groups")
  checkNoExtra(...)
  group <- checkObservations(x, group)
  x <- as.double(x)
  stats <- groupStatistics(x, group)
  control <- groupControl()
  choice <- groupChoice(stats, control)
  out <- c(choice, list(stats = stats, control = control, y = x,
                        g = as.integer(group), call = call))
  class(out) <- "kelto_groups"
  out
}

# The settings of the choice, checked once and kept with the result so that
# every replicate of a bootstrap repeats the same choice.
groupControl <- function() list(method = "BIC")

# The choice from group summaries `stats` (label, mean, size, variance, in
# the user's group order). Returns the cluster of every group (numbered
# from the lowest cluster mean up, named by the labels), the refitted mean
# of every group's cluster, the path it was read from and its level there.
groupChoice <- function(stats, control) {
  fit <- fitStatistics(stats, "adaptive", 1, "sd", NULL, NULL, NULL, NULL,
                       FALSE, NULL, gammaGiven = FALSE)
  lambda <- kelto_select(fit, control$method)
  at <- levelFit(fit, lambda, relax = TRUE)
  cluster <- as.integer(at$cluster)
  names(cluster) <- stats$label
  list(cluster = cluster, coefficients = stats::setNames(unname(at$beta),
                                                           stats$label),
       fit = fit, lambda = lambda)
}
