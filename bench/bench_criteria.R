# Cost of the criteria along the whole path against one fit on the same
# data, timed in the same process: kelto_criteria() at every event level
# (refitted and penalised), kelto_select(), logLik() and glance() at the
# level BIC chooses, and cluster_table() there, each as a ratio to one
# kelto_stats() fit. Run by hand:  Rscript bench/bench_criteria.R [K ...]
# KELTO_LIB may name the library that holds the kelto build to time.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)

# Seconds per call of `fn`, called as often as a tenth of a second takes.
time_once <- function(fn) {
  gc(FALSE)
  calls <- 0L
  start <- proc.time()[["elapsed"]]
  repeat {
    fn()
    calls <- calls + 1L
    spent <- proc.time()[["elapsed"]] - start
    if (spent >= 0.1) return(spent / calls)
  }
}

peak_memory_mb <- function() {
  status <- readLines("/proc/self/status")
  line <- grep("^VmHWM:", status, value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# K groups of 2 to 20 observations around 40 levels: under "default" every
# fusion is its own event, so the path has about K events.
run_case <- function(K, reps = 3L) {
  set.seed(7)
  sizes <- sample(2:20, K, replace = TRUE)
  means <- sample(1:40, K, replace = TRUE) + rnorm(K, sd = 0.3)
  variances <- rchisq(K, df = sizes - 1) / (sizes - 1)
  fit_once <- function() kelto_stats(means, sizes, variances)
  fit <- fit_once()
  best <- kelto_select(fit)
  tasks <- list(
    "kelto_criteria(relax = TRUE)" = function() kelto_criteria(fit),
    "kelto_criteria(relax = FALSE)" = function()
      kelto_criteria(fit, relax = FALSE),
    "kelto_select()" = function() kelto_select(fit),
    "logLik()" = function() logLik(fit),
    "glance()" = function() generics::glance(fit),
    "cluster_table(BIC level)" = function() cluster_table(fit, best))
  cat(sprintf("K = %d groups, %d events, BIC keeps %d clusters\n", K,
              nrow(fit$path), nclusters(fit, best)))
  for (name in names(tasks)) {
    t_fit <- t_task <- numeric(reps)
    for (i in seq_len(reps)) {
      t_fit[i] <- time_once(fit_once)
      t_task[i] <- time_once(tasks[[name]])
    }
    cat(sprintf("  %-30s %8.4f s   fit %7.4f s   ratio %7.2f\n", name,
                median(t_task), median(t_fit),
                median(t_task) / median(t_fit)))
  }
}

sizes <- as.numeric(commandArgs(trailingOnly = TRUE))
if (!length(sizes)) sizes <- c(1e4, 1e5)
for (K in sizes) run_case(K)
cat(sprintf("peak memory of the process: %.0f MB\n", peak_memory_mb()))
