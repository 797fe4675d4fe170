\name{members}
\alias{members}
\alias{members.kelto}
\title{The groups of each cluster}
\usage{
members(object, ...)

\method{members}{kelto}(object, lambda, ...)
}
\arguments{
\item{object}{a fit from \code{\link{kelto}} (or a result of
  \code{\link{cv.kelto}}).}

\item{lambda}{penalty levels, non-negative, in any order.}

\item{...}{not used.}
}
\value{
A list of \code{length(lambda)} lists of character vectors; for a
  single level, that level's list of clusters.
}
\description{
The members of every cluster at each level, as group labels: a list with
one element per level, each a list of clusters (numbered as in
\code{\link{clusters}}, from the lowest group mean up), each a character
vector of labels in increasing order of the group means.
}
\examples{
fit <- kelto(count ~ spray, data = InsectSprays)
members(fit, lambda = 0.05)
}
