\name{kkt}
\alias{kkt}
\title{Optimality certificate of a fit}
\usage{
kkt(fit, lambda = fit$lambda)
}
\arguments{
\item{fit}{a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}.}

\item{lambda}{penalty levels, non-negative, in any order; by default the
event levels of the path.}
}
\value{
A numeric vector of relative violations, one per level.
}
\description{
How far the coefficients of a fit are from solving its problem, at any
penalty levels.
}
\details{
At a level, groups with one coefficient form a cluster; the coefficients
are optimal exactly when, in every cluster, the pull of the groups outside
it (and of the data) on each member can be balanced by the pairs inside the
cluster, pair \eqn{kl} carrying at most \eqn{\lambda w_{kl}}{lambda w_kl}
either way. The violation of a cluster is the largest amount by which the
pull on a set of its members exceeds what the pairs leaving the set can
carry, found with a maximum flow (never understated); \code{kkt} reports
the largest violation over the clusters, relative to the data's scale at
the level, \eqn{\max_k n_k |m_k - \bar m| + \lambda \max_k \sum_l
w_{kl}}{max_k n_k |m_k - mean| + lambda max_k sum_l w_kl}.

A value near the rounding error of doubles (say below \eqn{10^{-10}}) says
that the fit is the solution at that level. Fits with split checks are
certified over their whole path before they are returned.
}
\examples{
fit <- kelto(count ~ spray, data = InsectSprays, weights = "ttest")
kkt(fit, c(0.1, 1, 10))

# a path forced to be a tree is no solution where clusters would split
tree <- kelto(count ~ spray, data = InsectSprays, weights = "ttest",
              split = FALSE)
max(kkt(tree))
}
\seealso{
\code{\link{kelto}}, \code{\link{coef.kelto}}
}
