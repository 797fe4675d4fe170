# Speed and memory of the path with splits, run by hand:
#
#   Rscript bench/bench_withsplit.R [K ...] [--epsilon=E]
#
# For "gaussian" weights at K = 500, 1000, 2000 (or the K given) and
# "mxSplitSize" 10, 50 and K, each run in a fresh R process, with the checks
# on levels (key "tolerance", as the R layer calls it) and with the flow
# networks (no such key): the time of withSplit, as a ratio to noSplit on
# the same groups timed in the same process (the no-split path needs no
# weights and no flow checks), the peak resident memory the call added
# (VmHWM), in bytes per ordered pair of groups, and the numbers of fusions
# and of splits (read from the verbose console text of a second run). A run
# that ends with an error shows NA for its time. epsilon is 1e-8 unless
# given (the flow networks at mxSplitSize = K, K = 4000, need 1e-7 to run to
# the end). KELTO_LIB names the library of the build to measure.
#
# Then the checks on levels at "mxSplitSize" K as the R functions call them
# (tolerance 1e-10, nodes), "gaussian" and "ttest", at 1 and 4 threads (or
# the counts in KELTO_BENCH_THREADS, e.g. "1,2,4"), each K in one process:
# runs interleaved, the median of three, and the speed-up over 1 thread;
# and the peak resident memory of one such call in a fresh process (VmHWM
# after less before), in bytes per ordered pair.

args <- commandArgs(trailingOnly = TRUE)
epsilon_arg <- grep("^--epsilon=", args, value = TRUE)
epsilon <- if (length(epsilon_arg)) {
  as.numeric(sub("^--epsilon=", "", epsilon_arg[1L]))
} else {
  1e-8
}
args <- args[!grepl("^--", args)]
Ks <- if (length(args)) as.integer(args) else c(500L, 1000L, 2000L)
lib <- Sys.getenv("KELTO_LIB", "")

# The peak resident memory of the process so far, in bytes, as R code.
hwm_code <- paste(
  'hwm <- function() {',
  '  s <- readLines("/proc/self/status")',
  '  as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1", s[grep("^VmHWM", s)])) * 1024',
  '}', sep = "\n")

one_run <- function(K, mx, lib, tolerance, epsilon) {
  code <- sprintf('
    if (nzchar("%s")) .libPaths(c("%s", .libPaths()))
    suppressPackageStartupMessages(library(kelto))
    %s
    set.seed(1)
    K <- %d
    centres <- seq(-3, 3, length.out = 8)
    m <- sort(rnorm(K, sample(centres, K, replace = TRUE), 0.4))
    n <- sample(5:20, K, replace = TRUE)
    o <- list(weights = "gaussian", gamma = 1, W = matrix(0, 1, 1),
              lambdalist = numeric(0), verbose = FALSE, mxSplitSize = %d,
              epsilon = %.17g)
    if (%s) o$tolerance <- 1e-8
    ref <- system.time(.Call("noSplit", m, rep(1, K), n, o, PACKAGE = "kelto"))[["elapsed"]]
    gc()
    before <- hwm()
    t <- tryCatch(system.time(r <- .Call("withSplit", m, rep(1, K),
                                         as.numeric(n), o, PACKAGE = "kelto"))[["elapsed"]],
                  error = function(e) NA)
    after <- hwm()
    if (is.na(t)) {
      cat("NA", ref, after - before, "NA NA NA NA\\n")
      quit(save = "no")
    }
    rows <- nrow(r$res)
    rm(r); gc()
    o$verbose <- TRUE
    txt <- capture.output(invisible(.Call("withSplit", m, rep(1, K), as.numeric(n), o,
                                         PACKAGE = "kelto")))
    cat(t, ref, after - before, rows,
        sum(startsWith(txt, "Fusing groups at")),
        sum(startsWith(txt, "Splitting at")),
        sum(startsWith(txt, "MxFlowCheck")), "\\n")
  ', lib, lib, hwm_code, K, mx, epsilon, if (tolerance) "TRUE" else "FALSE")
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("-e", shQuote(code)), stdout = TRUE,
                                  stderr = FALSE))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}

cat(sprintf("%6s %6s %7s %9s %9s %8s %12s %9s %8s %7s %8s\n", "K", "mxSplit",
            "checks", "time(s)", "noSplit", "ratio", "peak(MB)", "B/pair",
            "fusions", "splits", "checks"))
for (K in Ks) {
  for (mx in unique(c(10L, 50L, K))) {
    for (tolerance in c(TRUE, FALSE)) {
      v <- one_run(K, mx, lib, tolerance, epsilon)
      pairs <- K * (K - 1)
      cat(sprintf("%6d %6d %7s %9.3f %9.4f %8.1f %12.1f %9.1f %8d %7d %8d\n",
                  K, mx, if (tolerance) "levels" else "flows", v[1], v[2],
                  v[1] / max(v[2], 1e-3), v[3] / 2^20, v[3] / pairs,
                  as.integer(v[5]), as.integer(v[6]), as.integer(v[7])))
    }
  }
}

thread_counts <- as.integer(strsplit(Sys.getenv("KELTO_BENCH_THREADS", "1,4"), ",")[[1]])

# Code that sets up the groups of the thread runs (K, scheme) in a fresh R
# process, the options list `o` as the R functions pass it, then `body`;
# run, it gives the numbers of the last line printed.
threads_case <- function(K, scheme, lib, body) {
  code <- sprintf('
    if (nzchar("%s")) .libPaths(c("%s", .libPaths()))
    suppressPackageStartupMessages(library(kelto))
    %s
    set.seed(1)
    K <- %d
    n <- as.double(sample(2:50, K, TRUE))
    m <- sort(rnorm(K))
    v <- rchisq(K, 3)
    o <- list(weights = "%s", gamma = 1, W = matrix(0, 1, 1),
              lambdalist = numeric(0), verbose = FALSE, mxSplitSize = K,
              epsilon = 1e-10, tolerance = 1e-10, nodes = TRUE)
    %s
  ', lib, lib, hwm_code, K, scheme, body)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("-e", shQuote(code)), stdout = TRUE,
                                  stderr = FALSE))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}

threads_run <- function(K, scheme, lib) {
  threads_case(K, scheme, lib, sprintf('
    counts <- c(%s)
    times <- matrix(NA_real_, 3, length(counts))
    for (r in 1:3) for (i in seq_along(counts)) {
      o$threads <- counts[i]
      times[r, i] <- system.time(.Call("withSplit", m, v, n, o,
                                       PACKAGE = "kelto"))[["elapsed"]]
    }
    cat(apply(times, 2, median), "\\n")
  ', paste(thread_counts, collapse = ", ")))
}

threads_peak <- function(K, scheme, lib, threads) {
  threads_case(K, scheme, lib, sprintf('
    o$threads <- %d
    gc()
    before <- hwm()
    r <- .Call("withSplit", m, v, n, o, PACKAGE = "kelto")
    cat((hwm() - before) / (K * (K - 1)), "\\n")
  ', threads))
}

cat(sprintf("\n%6s %9s %8s %9s %8s %8s\n", "K", "scheme", "threads", "time(s)",
            "speed-up", "B/pair"))
for (K in Ks) {
  for (scheme in c("gaussian", "ttest")) {
    t <- threads_run(K, scheme, lib)
    for (i in seq_along(thread_counts))
      cat(sprintf("%6d %9s %8d %9.3f %8.2f %8.1f\n", K, scheme, thread_counts[i],
                  t[i], t[1] / t[i],
                  threads_peak(K, scheme, lib, thread_counts[i])))
  }
}
