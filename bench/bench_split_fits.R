# Fits with split checks as a user makes them, run by hand:
#
#   Rscript bench/bench_split_fits.R [K ...]
#
# Random groups (sizes 2 to 50, N(0, 1) means, chi-square variances) at
# K = 2000 (or the K given) under "ttest", "welch", "gaussian" and a random
# symmetric "personal" W, through kelto_stats() with split = TRUE and the
# default settings otherwise: the seconds of the fit, whether it needed a
# retry (a message), its nodes and splits, the seconds of one withSplit call
# on the same problem with the keys the fit used (in the same process) and
# the ratio of the two, and the largest violation that kkt() finds at 20
# levels along the path. KELTO_THREADS sets option kelto.threads (the
# certificate's threads; the path itself runs on one).
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
  source(file.path(if (is.na(file)) "bench" else dirname(normalizePath(file)),
                   "random_groups.R"))
})
args <- commandArgs(trailingOnly = TRUE)
Ks <- if (length(args)) as.integer(args) else 2000L
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(kelto))
threads <- Sys.getenv("KELTO_THREADS", "")
if (nzchar(threads)) options(kelto.threads = as.integer(threads))

# One withSplit call with the keys the R layer gives the engine.
engineOnly <- function(fit) {
  s <- fit$settings
  problem <- kelto:::sortedProblem(fit$groups, s$W)
  unit <- kelto:::distanceUnit(problem, s)
  problem <- kelto:::inUnits(problem, unit)
  engine <- kelto:::finiteScheme(problem, s)
  o <- kelto:::engineOptions(engine$weights, engine$gamma, engine$W,
                             mxSplitSize = s$mxSplitSize,
                             epsilon = attr(fit$nodes, "epsilon"))
  o$tolerance <- attr(fit$nodes, "epsilon")
  o$nodes <- TRUE
  system.time(.Call("withSplit", problem$mean, problem$variance,
                    problem$size, o, PACKAGE = "kelto"))[["elapsed"]]
}

cat(sprintf("%6s %9s %9s %6s %8s %8s %10s %7s %10s\n", "K", "scheme",
            "fit(s)", "retry", "nodes", "splits", "engine(s)", "ratio",
            "kkt(20)"))
for (K in Ks) {
  for (scheme in c("ttest", "welch", "gaussian", "personal")) {
    set.seed(K)
    groups <- randomGroups(K, scheme)
    n <- groups$n
    m <- groups$m
    v <- groups$v
    W <- groups$W
    retry <- FALSE
    t <- system.time(fit <- withCallingHandlers(
      kelto_stats(m, n, v, weights = scheme, W = W, split = TRUE),
      message = function(e) {
        retry <<- TRUE
        invokeRestart("muffleMessage")
      }))[["elapsed"]]
    e <- engineOnly(fit)
    lv <- fit$lambda[fit$lambda > 0]
    at <- exp(seq(log(min(lv)), log(max(lv) * 2), length.out = 20))
    cat(sprintf("%6d %9s %9.2f %6s %8d %8d %10.2f %7.2f %10.2g\n", K, scheme,
                t, retry, length(fit$nodes$start), sum(fit$path$kind == "split"),
                e, t / e, max(kkt(fit, at))))
  }
}
