# Speed of the no-split path against R's sort() of the same means, timed in
# the same process: the fusion order is a sorting problem, so sort() is the
# floor. Run by hand:  Rscript bench/bench_nosplit.R
# KELTO_LIB may name the library that holds the kelto build to time.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)

median_time <- function(expr_fn, reps) {
  times <- numeric(reps)
  for (i in seq_len(reps)) {
    gc(FALSE)
    times[i] <- system.time(expr_fn())[["elapsed"]]
  }
  median(times)
}

peak_memory_mb <- function() {
  status <- readLines("/proc/self/status")
  line <- grep("^VmHWM:", status, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

run_case <- function(K, scheme, reps) {
  set.seed(42)
  raw <- rnorm(K)
  means <- sort(raw)
  sizes <- sample.int(20L, K, replace = TRUE)
  opts <- list(weights = scheme, gamma = 1, verbose = FALSE, W = matrix(0),
               lambdalist = numeric(0), epsilon = 0)
  t_sort <- median_time(function() sort(raw), reps)
  t_fit <- median_time(function()
    .Call("noSplit", means, 0, sizes, opts, PACKAGE = "kelto"), reps)
  cat(sprintf("%-9s K = %7d   noSplit %8.3f s   sort %8.4f s   ratio %6.2f\n",
              scheme, K, t_fit, t_sort, t_fit / t_sort))
}

run_case(1e6, "default", 7)
run_case(1e5, "gaussian", 3)
cat(sprintf("peak memory of the process: %.0f MB\n", peak_memory_mb()))
