#' Optimality certificate of a fit
#'
#' How far the coefficients of a fit are from solving its problem, at any
#' penalty levels.
#'
#' At a level, groups with one coefficient form a cluster; the coefficients
#' are optimal exactly when, in every cluster, the pull of the groups outside
#' it (and of the data) on each member can be balanced by the pairs inside the
#' cluster, pair \eqn{kl} carrying at most \eqn{\lambda w_{kl}}{lambda w_kl}
#' either way. The violation of a cluster is the largest amount by which the
#' pull on a set of its members exceeds what the pairs leaving the set can
#' carry, found with a maximum flow (never understated); \code{kkt} reports
#' the largest violation over the clusters, relative to the data's scale at
#' the level, \eqn{\max_k n_k |m_k - \bar m| + \lambda \max_k \sum_l
#' w_{kl}}{max_k n_k |m_k - mean| + lambda max_k sum_l w_kl}.
#'
#' A value near the rounding error of doubles (say below \eqn{10^{-10}}{1e-10})
#' says that the fit is the solution at that level. Fits with split checks
#' are certified over their whole path before they are returned.
#'
#' @param fit a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}.
#' @param lambda penalty levels, non-negative, in any order; by default the
#'   event levels of the path.
#' @return A numeric vector of relative violations, one per level.
#' @seealso \code{\link{kelto}}, \code{\link{coef.kelto}}
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays, weights = "ttest")
#' kkt(fit, c(0.1, 1, 10))
#'
#' # a path forced to be a tree is no solution where clusters would split
#' tree <- kelto(count ~ spray, data = InsectSprays, weights = "ttest",
#'               split = FALSE)
#' max(kkt(tree))
#' @export
kkt <- function(fit, lambda = fit$lambda) {
  if (!inherits(fit, "kelto")) {
    argumentError("'fit' must be a fit from kelto() or kelto_stats()")
  }
  lambda <- checkLambda(lambda)
  problem <- sortedProblem(fit$groups, fit$settings$W)
  # The weights read distances in the fit's unit: the certificate too.
  unit <- distanceUnit(problem, fit$settings)
  problem <- inUnits(problem, unit)
  scale <- if (is.null(unit)) 1 else unit$unit
  nativeCertificate(toUnits(fit$nodes, unit), lambda / scale, problem,
                    finiteScheme(problem, fit$settings))
}

# The largest relative violation anywhere on the path of a problem (see
# certifyPath in src/certificate): list(violation, level, node, checks).
certifyPath <- function(path, problem, settings) {
  nativeCertificate(path, NULL, problem, finiteScheme(problem, settings))
}
