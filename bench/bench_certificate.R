# Cost of the optimality certificate against the fit it certifies, run by
# hand:
#
#   Rscript bench/bench_certificate.R [K ...]
#
# Random groups (sizes 2 to 50, N(0, 1) means, chi-square variances) at
# K = 500 and 2000 (or the K given), under "gaussian" and "ttest": the time
# of one withSplit call with the relative tolerance, and of the certificate
# of its whole path at 1 and at 4 threads, in the same process, with their
# ratios to the fit.
args <- commandArgs(trailingOnly = TRUE)
Ks <- if (length(args)) as.integer(args) else c(500L, 2000L)
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(kelto)

cat(sprintf("%6s %9s %10s %8s %12s %7s %10s\n", "K", "scheme", "fit(s)",
            "threads", "certify(s)", "ratio", "violation"))
for (K in Ks) {
  set.seed(1)
  n <- as.double(sample(2:50, K, TRUE))
  m <- sort(rnorm(K))
  v <- rchisq(K, 3)
  for (scheme in c("gaussian", "ttest")) {
    o <- list(weights = scheme, gamma = 1, W = matrix(0, 1, 1),
              lambdalist = numeric(0), verbose = FALSE, mxSplitSize = K,
              epsilon = 1e-10, tolerance = 1e-10, nodes = TRUE)
    fit <- system.time(r <- .Call("withSplit", m, v, n, o,
                                  PACKAGE = "kelto"))[["elapsed"]]
    path <- kelto:::finishPath(kelto:::generalPath(r$res, r$nodes, K))$path
    problem <- list(mean = m, size = n, variance = v, W = NULL)
    for (threads in c(1L, 4L)) {
      cert <- system.time(c <- kelto:::certifyPath(path, problem, list(
        weights = scheme, gamma = 1, threads = threads)))[["elapsed"]]
      cat(sprintf("%6d %9s %10.3f %8d %12.3f %7.2f %10.2g\n", K, scheme, fit,
                  threads, cert, cert / fit, c$violation))
    }
  }
}
