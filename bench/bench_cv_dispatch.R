# Cross-validation of a small problem against one fit of it, timed in the
# same process: cv.kelto(y, g) at K = 24, N = 240 (10 folds drawn anew at
# every call) against kelto(y, g) on
# the same data, first without the future framework loaded (as when it is
# not installed), then with future loaded under the sequential plan. Last,
# whether the folds' errors are the same, fold for fold, under the
# sequential plan and under multisession with two workers.
#   Rscript bench/bench_cv_dispatch.R [--lib=LIB] [--base=LIB] [--reps=N]
# Arguments as in bench_fixed_cost.R.
local({
  file <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file[1L])),
                   "fixed_cost_helpers.R"))
})

measure <- function(a) {
  set.seed(24)
  K <- 24L
  g <- factor(rep(sprintf("g%02d", seq_len(K)), length.out = 240L))
  y <- rnorm(length(g), (as.integer(g) %% 4) / 2)
  cv <- function() cv.kelto(y, g)
  fit <- function() kelto(y, g)
  rows <- list(benchRow("cv.kelto(), future not loaded", "kelto()",
                        timePair(cv, fit, a$reps)))
  if (requireNamespace("future", quietly = TRUE) &&
      requireNamespace("future.apply", quietly = TRUE)) {
    future::plan(future::sequential)
    rows[[2L]] <- benchRow("cv.kelto(), future loaded, plan sequential",
                           "kelto()", timePair(cv, fit, a$reps))
    set.seed(1)
    sequential <- cv()
    future::plan(future::multisession, workers = 2L)
    set.seed(1)
    parallel <- cv()
    future::plan(future::sequential)
    same <- identical(sequential$cvraw, parallel$cvraw) &&
      identical(sequential$curves, parallel$curves)
    cat("fold errors identical under sequential and multisession:", same,
        "\n", file = stderr())
  }
  do.call(rbind, rows)
}

runBench(measure)
