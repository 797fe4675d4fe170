# Speed of the no-split path against R's sort() of the same means, timed in
# the same process: the fusion order is a sorting problem, so sort() is the
# floor. Run by hand:  Rscript bench/bench_nosplit.R
# KELTO_LIB may name the library that holds the kelto build to time.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)

# Times `fn` once, after a garbage collection so that none falls inside.
time_once <- function(fn) {
  gc(FALSE)
  system.time(fn())[["elapsed"]]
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
  # alternate the two so that a busy machine slows both alike
  t_sort <- t_fit <- numeric(reps)
  for (i in seq_len(reps)) {
    t_sort[i] <- time_once(function() sort(raw))
    t_fit[i] <- time_once(function()
      .Call("noSplit", means, 0, sizes, opts, PACKAGE = "kelto"))
  }
  cat(sprintf(paste("%-9s K = %7d   noSplit %8.3f s   sort %8.4f s   ratio of",
                    "medians %6.2f   median ratio %6.2f\n"),
              scheme, K, median(t_fit), median(t_sort),
              median(t_fit) / median(t_sort), median(t_fit / t_sort)))
}

run_case(1e6, "default", 9)
if (!nzchar(Sys.getenv("KELTO_SKIP_QUADRATIC"))) run_case(1e5, "gaussian", 3)
cat(sprintf("peak memory of the process: %.0f MB\n", peak_memory_mb()))
