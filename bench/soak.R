# A soak of the R functions in one session, and interrupts in child
# processes.
#
#   Rscript bench/soak.R [fits = 10000] [cvs = 1000]
#
# 1. Memory: `fits` fits and `cvs` cross-validations of data sets of the
#    sizes users bring (2 to 300 groups of 1 to 50 observations, every
#    scheme), each fit also asked for its coefficients, clusters and
#    summary. The R heap (gc()) and the resident memory of the process
#    (VmRSS) after a warm-up of a tenth of the calls and at the end must
#    level: printed with their ratios, end over warm-up.
# 2. Interrupts: a child R process is sent SIGINT (tools::pskill) during a
#    threaded fit, another during a cross-validation and another during a
#    bootstrap (kelto_stability) under a multisession plan. Its threads (/proc/<pid>/task) are counted before,
#    during and after; after the interrupt the plan's workers must answer a
#    future at once (none is left busy with the interrupted folds).

args <- as.numeric(commandArgs(TRUE))
fits <- if (length(args) >= 1L) args[1L] else 1e4
cvs <- if (length(args) >= 2L) args[2L] else 1e3
suppressPackageStartupMessages(library(kelto))
options(kelto.threads = 2L)

residentMb <- function(pid = "self") {
  status <- readLines(file.path("/proc", pid, "status"))
  kb <- sub("^VmRSS:\\s*([0-9]+).*$", "\\1", grep("^VmRSS:", status,
                                                  value = TRUE))
  as.numeric(kb) / 1024
}
heapMb <- function() sum(gc()[, 2L])
threadCount <- function(pid) length(list.files(file.path("/proc", pid, "task")))
processState <- function(pid) {
  stat <- readLines(file.path("/proc", pid, "stat"))
  strsplit(sub("^.*\\) ", "", stat), " ")[[1L]][1L]
}

# A data set as users bring them: a few to a few hundred groups.
userData <- function(split) {
  K <- if (split) sample(2:60, 1L) else round(exp(runif(1L, log(2), log(300))))
  sizes <- sample.int(50L, K, replace = TRUE)
  truth <- sample(rnorm(max(2L, K %/% 4L)), K, replace = TRUE)
  g <- factor(rep(sprintf("g%03d", seq_len(K)), sizes))
  list(x = rep(truth, sizes) + rnorm(sum(sizes), sd = 0.5), g = g)
}

schemes <- c(rep("default", 4L), "laplace", "gaussian", "adaptive",
             "naivettest", "welch")
oneFit <- function() {
  weights <- sample(schemes, 1L)
  split <- weights %in% c("naivettest", "welch")
  d <- userData(split)
  fit <- kelto(d$x, d$g, weights = weights)
  coef(fit, c(0, fit$lambda[length(fit$lambda)] / 2))
  clusters(fit, fit$lambda)
  summary(fit)
  invisible()
}
oneCv <- function() {
  d <- userData(TRUE)
  cv.kelto(d$x, d$g, nfolds = 5L, weights = sample(schemes[1:7], 1L))
  invisible()
}

soak <- function(nfit, ncv) {
  every <- max(1L, nfit %/% max(1L, ncv))
  for (i in seq_len(nfit)) {
    oneFit()
    if (i %% every == 0L && ncv > 0L) {
      oneCv()
      ncv <- ncv - 1L
    }
  }
  for (i in seq_len(ncv)) oneCv()
}

set.seed(2027)
cat(sprintf("Soak: %d fits and %d cross-validations in one session\n",
            fits, cvs))
warm <- system.time(soak(fits %/% 10, cvs %/% 10))[["elapsed"]]
at <- c(heap = heapMb(), rss = residentMb())
rest <- system.time(soak(fits - fits %/% 10, cvs - cvs %/% 10))[["elapsed"]]
end <- c(heap = heapMb(), rss = residentMb())
print(data.frame(after.warm.up = at, at.end = end, ratio = end / at,
                 row.names = c("R heap (MB)", "resident (MB)")),
      digits = 4)
cat(sprintf(paste0("time per call after the warm-up: %.2f times that of ",
                   "the warm-up\n"),
            (rest / (fits - fits %/% 10)) / (warm / (fits %/% 10))))
cat(if (all(end / at < 1.1)) "memory levels\n" else "MEMORY GROWS\n")

# --- Interrupts -------------------------------------------------------------

rscript <- file.path(R.home("bin"), "Rscript")

# Runs `code` in a child R process that reports lines "key value" to a
# file; returns the file and the child's pid once it has said "ready".
child <- function(code) {
  log <- tempfile(fileext = ".log")
  script <- tempfile(fileext = ".R")
  file.create(log)
  writeLines(c(
    "suppressPackageStartupMessages(library(kelto))",
    sprintf("out <- file('%s', open = 'a')", log),
    "say <- function(...) { writeLines(paste(...), out); flush(out) }",
    "say('pid', Sys.getpid())",
    code), script)
  system2(rscript, script, wait = FALSE, stdout = FALSE, stderr = FALSE)
  list(log = log)
}

# The value of the first line with `key`, waiting up to `wait` seconds.
heard <- function(ch, key, wait = 120) {
  deadline <- Sys.time() + wait
  repeat {
    lines <- readLines(ch$log, warn = FALSE)
    hit <- grep(paste0("^", key, "( |$)"), lines, value = TRUE)
    if (length(hit)) return(sub(paste0("^", key, " ?"), "", hit[1L]))
    if (Sys.time() > deadline) return(NA_character_)
    Sys.sleep(0.05)
  }
}

interrupted <- function(label, code, during = 1) {
  ch <- child(code)
  pid <- as.integer(heard(ch, "pid"))
  before <- as.integer(heard(ch, "threads"))
  heard(ch, "started")
  workers <- heard(ch, "workers", wait = 0)
  workerStates <- function() {
    vapply(strsplit(workers, " ")[[1L]], processState, "")
  }
  # Under a plan, the interrupt is sent while the folds run on the workers.
  deadline <- Sys.time() + 120
  while (!is.na(workers) && !any(workerStates() == "R") &&
         Sys.time() < deadline) {
    Sys.sleep(0.05)
  }
  Sys.sleep(during)
  busy <- threadCount(pid)
  states <- if (!is.na(workers)) paste(workerStates(), collapse = " ")
  tools::pskill(pid, tools::SIGINT)
  sent <- Sys.time()
  caught <- heard(ch, "caught")
  reaction <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  after <- as.integer(heard(ch, "after"))
  heard(ch, "end", wait = 60)
  answer <- heard(ch, "answer", wait = 0)
  after.states <- heard(ch, "workers.after", wait = 0)
  cat(sprintf(paste0("%s: threads %d before, %d during, %d after the ",
                     "interrupt (%s, %.1f s after it)%s%s\n"),
              label, before, busy, after, caught, reaction,
              if (!is.na(answer)) {
                sprintf("; a new future answered in %s s", answer)
              } else "",
              if (!is.null(states)) {
                sprintf(paste0("; the workers' states (R running, S ",
                               "sleeping) %s at the interrupt, %s after"),
                        states, after.states)
              } else ""))
  invisible(after == before)
}

cat("\nInterrupts:\n")
interrupted("threaded fit", c(
  "say('threads', length(list.files('/proc/self/task')))",
  "set.seed(1); K <- 60000L; m <- rnorm(K)",
  "say('started')",
  "r <- tryCatch(kelto_stats(m, rep(1, K), weights = 'gaussian',",
  "                          threads = 4L),",
  "              interrupt = function(e) 'interrupt')",
  "say('caught', if (identical(r, 'interrupt')) 'interrupt caught' else",
  "    'fit ended first')",
  "Sys.sleep(0.5)",
  "say('after', length(list.files('/proc/self/task')))",
  "say('end')"))
# The child's code for an interrupt of `run` (lines that set up `r` and
# that the interrupt meets) under a two-worker multisession plan: the
# workers' pids and states before and after, and how soon a new future
# answers once the interrupt has come back.
underPlan <- function(setup, run, what) {
  c("future::plan(future::multisession, workers = 2L)",
    "pids <- future.apply::future_lapply(1:4, function(i) Sys.getpid())",
    "workers <- unique(unlist(pids))",
    "say('workers', paste(workers, collapse = ' '))",
    "say('threads', length(list.files('/proc/self/task')))",
    setup,
    "say('started')",
    paste0("r <- tryCatch(", run, ","),
    "              interrupt = function(e) 'an interrupt',",
    "              error = function(e) {",
    "                paste('an error of class', class(e)[1L])",
    "              })",
    "say('caught', if (is.character(r)) paste(r, 'caught') else",
    sprintf("    '%s ended first')", what),
    "Sys.sleep(0.5)",
    "say('after', length(list.files('/proc/self/task')))",
    "state <- function(p) {",
    "  strsplit(readLines(file.path('/proc', p, 'stat')), ' ')[[1]][3]",
    "}",
    "say('workers.after', paste(vapply(workers, state, ''), collapse = ' '))",
    "t <- system.time(future::value(future::future(0)))[['elapsed']]",
    "say('answer', format(t, digits = 3))",
    "future::plan(future::sequential)",
    "say('end')")
}

if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
  interrupted("cross-validation, multisession plan", underPlan(
    "set.seed(1); K <- 1000000L; g <- rep(seq_len(K), 3); x <- rnorm(3 * K)",
    "cv.kelto(x, g, nfolds = 4L, threads = 1L)", "cv"), during = 0.2)
  interrupted("bootstrap, multisession plan", underPlan(
    c("set.seed(1); K <- 2000L; g <- rep(seq_len(K), 5)",
      "x <- (g %% 5) + rnorm(5 * K)", "gr <- kelto_groups(x, g)"),
    "kelto_stability(gr, B = 4000L, progress = FALSE)", "bootstrap"),
    during = 0.5)
} else {
  cat("interrupts under a multisession plan: skipped (future and ",
      "future.apply are not installed)\n")
}
