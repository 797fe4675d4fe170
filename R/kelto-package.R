#' kelto: exact solution paths of pairwise fused one-way ANOVA
#'
#' For K groups with means \eqn{m_k} and sizes \eqn{n_k}, the coefficients
#' \eqn{\beta_k(\lambda)}{b_k(lambda)} minimise
#' \deqn{\frac12 \sum_k n_k (m_k - \beta_k)^2 + \lambda \sum_{k<l} w_{kl}
#' |\beta_k - \beta_l|}{
#' 1/2 sum_k n_k (m_k - b_k)^2 + lambda sum_(k<l) w_kl |b_k - b_l|}
#' for every \eqn{\lambda \ge 0}{lambda >= 0}. kelto follows this path exactly, event by
#' event, as groups fuse into clusters (and, under general weights, split
#' again).
#'
#' Start with \code{\link{kelto}} (or \code{\link{kelto_stats}} from group
#' summaries), then \code{\link{coef.kelto}}, \code{\link{plot.kelto}},
#' \code{\link{as.hclust.kelto}} and \code{\link{cv.kelto}}.
#'
#' @keywords internal
#' @useDynLib kelto, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
