# What users wait for: the R functions end to end (from the call to the
# fitted object or the coefficient matrix), each against the engine's own
# call on the same data, timed in the same process and interleaved so that a
# busy machine slows both alike. Also the size of the fit object per group
# and the R heap's peak during the fit. Run by hand:
#   Rscript bench/bench_path.R
# KELTO_LIB may name the library that holds the kelto build to time;
# KELTO_SKIP_LARGE=1 skips K = 10^6 and the general path.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)

time_once <- function(fn) {
  gc(FALSE)
  system.time(fn())[["elapsed"]]
}

# Medians of interleaved runs of the two.
compare <- function(reps, mine, engine) {
  t <- matrix(0, reps, 2)
  for (i in seq_len(reps)) {
    t[i, 1] <- time_once(mine)
    t[i, 2] <- time_once(engine)
  }
  apply(t, 2, median)
}

# R heap used at the peak of `fn`, above what was in use before, in MB.
heap_peak_mb <- function(fn) {
  before <- sum(gc(FALSE, reset = TRUE)[, 2])
  fn()
  sum(gc(FALSE)[, 6]) - before
}

random_groups <- function(K) {
  set.seed(42)
  list(means = rnorm(K), sizes = sample.int(20L, K, replace = TRUE),
       labels = sprintf("g%07d", seq_len(K)))
}

engine_options <- function(weights, levels = numeric(0), K = 1L) {
  list(weights = weights, gamma = 1, verbose = FALSE, W = matrix(0, 1, 1),
       lambdalist = sort(levels, decreasing = TRUE), epsilon = 1e-10,
       mxSplitSize = as.integer(K))
}

tree_case <- function(K, reps) {
  d <- random_groups(K)
  o <- order(d$means)
  sorted <- d$means[o]
  sizes <- d$sizes[o]
  fit_once <- function() kelto_stats(d$means, d$sizes, labels = d$labels)
  t <- compare(reps, fit_once, function()
    .Call("noSplit", sorted, 0, sizes, engine_options("default"),
          PACKAGE = "kelto"))
  fit <- fit_once()
  bytes <- as.numeric(utils::object.size(fit)) / K
  peak <- heap_peak_mb(fit_once)
  cat(sprintf(paste("kelto_stats  K = %7d  %8.3f s  noSplit %8.3f s  ratio %5.2f",
                    "  object %5.0f bytes/group  heap peak %6.0f MB\n"),
              K, t[1], t[2], t[1] / t[2], bytes, peak))
  fit
}

coef_case <- function(fit, levels, reps) {
  g <- fit$groups[fit$order, ]
  opts <- engine_options("default", levels)
  t <- compare(reps, function() coef(fit, levels), function()
    .Call("noSplit", g$mean, 0, g$size, opts, PACKAGE = "kelto"))
  cat(sprintf(paste("coef         K = %7d  %8.3f s  noSplit with its table at",
                    "%d levels %8.3f s  ratio %5.2f\n"),
              nrow(g), t[1], length(levels), t[2], t[1] / t[2]))
}

general_case <- function(K, reps) {
  d <- random_groups(K)
  o <- order(d$means)
  # the same problem and keys as the R layer gives the engine
  opts <- engine_options("gaussian", K = K)
  opts$tolerance <- 1e-10
  opts$nodes <- TRUE
  fit_once <- function() kelto_stats(d$means, d$sizes, labels = d$labels,
                                     weights = "gaussian", distances = "raw",
                                     split = TRUE)
  t <- compare(reps, fit_once, function()
    .Call("withSplit", d$means[o], rep(0, K), as.double(d$sizes[o]), opts,
          PACKAGE = "kelto"))
  cat(sprintf("gaussian     K = %7d  %8.3f s  withSplit %8.3f s  ratio %5.2f\n",
              K, t[1], t[2], t[1] / t[2]))
  fit <- fit_once()
  levels <- seq(0, 2 * max(fit$lambda), length.out = 100)
  t_coef <- compare(reps, function() coef(fit, levels), function() NULL)[1]
  cat(sprintf("  coef at 100 levels %8.4f s  = %5.1f %% of the withSplit call\n",
              t_coef, 100 * t_coef / t[2]))
}

invisible(tree_case(1e4, 9))
fit <- tree_case(1e5, 5)
coef_case(fit, seq(0, 2 * max(fit$lambda), length.out = 100), 5)
if (!nzchar(Sys.getenv("KELTO_SKIP_LARGE"))) {
  fit <- tree_case(1e6, 3)
  rm(fit)
  general_case(1000, 3)
}
cv_fit <- function() {
  set.seed(7)
  K <- 1e5
  g <- sample.int(K, 10 * K, replace = TRUE)
  y <- rnorm(length(g), mean = (g %% 50) / 10)
  t <- compare(1, function() cv.kelto(y, g, nfolds = 10),
               function() kelto(y, g))
  cat(sprintf("cv.kelto     K = %7d, 10 folds  %8.2f s  one kelto() fit %6.2f s  ratio %5.1f\n",
              K, t[1], t[2], t[1] / t[2]))
}
cv_fit()
