\name{kelto_threads}
\alias{kelto_threads}
\title{Threads of the path engine}
\description{
  Reports or sets how many threads kelto's engine may use. The threads
  share out the work that has no order between its parts: the pair sums
  behind the slopes of the \code{"gaussian"} and \code{"adaptive"}
  schemes, and the evaluation of a path at many penalty levels
  (coefficients, cluster numbers, prediction tables and fold errors).
  Every result is the same, to the last bit, at any number of threads.
}
\usage{
kelto_threads(threads)
}
\arguments{
  \item{threads}{a whole number of at least 1, or \code{NULL} to return to
    the default. Leave it out to read the number in effect.}
}
\details{
  The number in effect is \code{getOption("kelto.threads")} when that is
  set (which is what \code{kelto_threads(n)} does), else a default: the
  number of cores the R process may run on (its CPU affinity where the
  system reports one), lowered to \env{OMP_THREAD_LIMIT}, to the first
  number of \env{OMP_NUM_THREADS} and to \code{getOption("mc.cores")}
  where these are set, and to 2 when
  \env{_R_CHECK_LIMIT_CORES_} is set and not \code{"false"}, as under
  \code{R CMD check --as-cran}. Workers of the \pkg{future} framework set
  \code{mc.cores} to 1, so folds run in parallel do not also start threads
  of their own.

  A build of the package on a platform without thread support runs on
  one thread whatever the number.
}
\value{
  Without an argument, the number of threads in effect (an integer).
  With one, the previous value of \code{getOption("kelto.threads")},
  invisibly.
}
\examples{
kelto_threads()
old <- kelto_threads(1)
kelto_threads()
kelto_threads(old)
}
