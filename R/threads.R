# How many threads the engine may use.
#
# A call's count comes from its own argument, else from
# options(kelto.threads = ), else from the default: the cores this process
# may run on, lowered by the limits that R sessions and OpenMP programs
# honour (OMP_THREAD_LIMIT, OMP_NUM_THREADS, options(mc.cores = ), which
# the future framework sets to 1 in its workers) and by R CMD check's
# two-core rule (_R_CHECK_LIMIT_CORES_). Results never depend on it.

#' Threads of the path engine
#'
#' Reports or sets how many threads kelto's engine may use. The threads
#' share out the work that has no order between its parts: the pair sums
#' behind the slopes of the \code{"gaussian"} and \code{"adaptive"}
#' schemes, and the evaluation of a path at many penalty levels
#' (coefficients, cluster numbers, prediction tables and fold errors).
#' Every result is the same, to the last bit, at any number of threads.
#'
#' The number in effect is \code{getOption("kelto.threads")} when that is
#' set (which is what \code{kelto_threads(n)} does), else a default: the
#' number of cores the R process may run on (its CPU affinity where the
#' system reports one), lowered to \env{OMP_THREAD_LIMIT}, to the first
#' number of \env{OMP_NUM_THREADS} and to \code{getOption("mc.cores")}
#' where these are set, and to 2 when \env{_R_CHECK_LIMIT_CORES_} is set and
#' not \code{"false"}, as under \code{R CMD check --as-cran}. Workers of the
#' \pkg{future} framework set \code{mc.cores} to 1, so folds run in parallel
#' do not also start threads of their own.
#'
#' A fit lowers the default (not a number you set) where threads would
#' cost more than they share: the general algorithm, whose helper threads
#' start for every batch of its work, runs on one thread per thousand
#' groups, and the fusion tree under \code{"default"} weights, which has no
#' work to share, on one.
#'
#' A build of the package on a platform without thread support runs on one
#' thread whatever the number.
#'
#' @param threads a whole number of at least 1, or \code{NULL} to return to
#'   the default. Leave it out to read the number in effect.
#' @return Without an argument, the number of threads in effect (an
#'   integer). With one, the previous value of
#'   \code{getOption("kelto.threads")}, invisibly.
#' @examples
#' kelto_threads()
#' old <- kelto_threads(1)
#' kelto_threads()
#' kelto_threads(old)
#' @export
kelto_threads <- function(threads) {
  if (missing(threads)) return(engineThreads(NULL))
  old <- getOption("kelto.threads")
  options(kelto.threads = if (!is.null(threads))
    checkThreads(threads, "'threads'"))
  invisible(old)
}

# The count to pass as the engine's option "threads".
engineThreads <- function(threads = NULL) {
  if (!is.null(threads)) return(checkThreads(threads, "'threads'"))
  option <- getOption("kelto.threads")
  if (!is.null(option)) return(checkThreads(option, "option 'kelto.threads'"))
  defaultThreads()
}

defaultThreads <- function() {
  env <- Sys.getenv(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS",
                      "_R_CHECK_LIMIT_CORES_"), names = FALSE)
  limits <- c(.Call(C_engineCores),
              countFrom(env[1L]),
              if (nzchar(env[2L])) countFrom(sub(",.*", "", env[2L])),
              countFrom(getOption("mc.cores")))
  if (nzchar(env[3L]) && tolower(env[3L]) != "false") limits <- c(limits, 2L)
  max(1L, min(limits))
}

# A positive whole number given as a limit, or nothing when it is unset or
# not one.
countFrom <- function(x) {
  if (length(x) != 1L || identical(x, "")) return(integer(0))
  n <- suppressWarnings(as.numeric(x))
  if (is.na(n) || n < 1 || n != floor(n)) return(integer(0))
  as.integer(min(n, .Machine$integer.max))
}

# The thread count of the native calls of one fit of K groups, looked up
# once. A count the user set (the argument or the option) is used as it is;
# the default is lowered where threads cost more than they share. The fusion
# tree under "default" weights does no work that threads could share (its
# slopes are running sums), so it runs on one. The general path starts its
# helper threads (the checks ahead of the path, the certificate) for every
# batch of its work, which below about a thousand groups costs more than
# the work they take: there it runs on one thread per thousand groups.
fitThreads <- function(settings, K) {
  if (!is.null(settings$threads)) return(settings$threads)
  option <- threadOption()
  if (!is.null(option)) return(option)
  if (settings$algorithm == "nosplit" && settings$weights == "default") {
    return(1L)
  }
  threads <- defaultThreads()
  if (settings$algorithm == "general") {
    threads <- min(threads, max(1L, K %/% generalGroupsPerThread))
  }
  threads
}

generalGroupsPerThread <- 1000L

# The thread count of option "kelto.threads", checked; NULL where it is not
# set.
threadOption <- function() {
  option <- getOption("kelto.threads")
  if (is.null(option)) return(NULL)
  checkThreads(option, "option 'kelto.threads'")
}

checkThreads <- function(threads, what) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads < 1 || threads != floor(threads) ||
      threads > .Machine$integer.max)
    argumentError(what, " must be one whole number of at least 1")
  as.integer(threads)
}
