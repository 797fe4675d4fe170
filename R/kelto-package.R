#' kelto: exact solution paths of pairwise fused one-way ANOVA
#'
#' For K groups with means \eqn{m_k} and sizes \eqn{n_k}, the coefficients
#' \eqn{\beta_k(\lambda)} minimise
#' \deqn{\frac12 \sum_k n_k (m_k - \beta_k)^2 + \lambda \sum_{k<l} w_{kl} |\beta_k - \beta_l|}
#' for every \eqn{\lambda \ge 0}. kelto follows this path exactly, event by
#' event, as groups fuse into clusters (and, under general weights, split
#' again).
#'
#' @keywords internal
#' @useDynLib kelto, .registration = TRUE, .fixes = "C_"
#' @importFrom Rcpp evalCpp
"_PACKAGE"
