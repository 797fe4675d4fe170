# Two builds of kelto, the same answers: every entry on large random inputs
# of every weight scheme, run once under each build (each in a process of
# its own, as two builds of one package cannot share a process), and the
# results compared with identical(). The second build also runs at several
# thread counts, each compared with the first build's result.
#
#   Rscript bench/compare_builds.R OLD_LIB NEW_LIB [THREADS]
#
# THREADS is a comma-separated list (default 1,2,3,4,8); a run without the
# "threads" key is always compared as well. Prints one line per case and
# ends with "all identical" or stops.

cases <- function() {
  set.seed(20240611)
  schemes <- c("default", "laplace", "gaussian", "adaptive", "naivettest",
               "ttest", "welch", "personal")
  out <- list()
  add <- function(name, entry, K, scheme, levels, mxSplitSize = NA) {
    general <- !is.na(mxSplitSize)
    # The general path's flow checks want weights and means near 1.
    m <- sort(if (general) runif(K, -1, 1) else rnorm(K) * 3)
    n <- sample.int(if (general) 3L else 30L, K, replace = TRUE)
    v <- rexp(K) + 0.1
    W <- if (scheme == "personal") {
      A <- matrix(rexp(K * K), K, K)
      (A + t(A)) / if (general) K else 1
    } else matrix(0, 1, 1)
    lambdas <- sort(rexp(levels) * 2 / K)
    out[[name]] <<- list(entry = entry, m = m, n = n, v = v,
                         tm = m + rnorm(K) * 0.3,
                         tn = sample.int(10L, K, replace = TRUE),
                         opts = list(weights = scheme, gamma = 0.7, W = W,
                                     lambdalist = lambdas, verbose = FALSE,
                                     mxSplitSize = mxSplitSize,
                                     epsilon = if (general) 1e-8 else 0))
  }
  for (s in schemes) {
    big <- if (s %in% c("default", "laplace")) 20000 else 2500
    add(paste("noSplit", s), "noSplit", big, s, 300)
    add(paste("noSplitcv", s), "noSplitcv", big, s, 300)
    add(paste("withSplit", s), "withSplit", 150, s, 60, 150L)
    add(paste("Splitcv", s), "Splitcv", 150, s, 60, 10L)
  }
  # The R layer's evaluations of a path (coefficients, clusters, fold
  # errors), at the thread counts set by options(kelto.threads = ).
  for (s in c("default", "gaussian", "welch")) {
    K <- 2000
    out[[paste("coef", s)]] <- list(entry = "coef", m = rnorm(K) * 3,
                                    n = sample.int(30L, K, replace = TRUE),
                                    v = rexp(K) + 0.1, scheme = s,
                                    lambdas = sort(rexp(400) * 3 / K))
    N <- 10000
    g <- sample.int(300L, N, replace = TRUE)
    out[[paste("cv.kelto", s)]] <- list(entry = "cv", x = rnorm(N) + g %% 7,
                                        group = g, scheme = s,
                                        foldid = sample.int(5L, N, TRUE))
  }
  out
}

# The prediction table is asked for in decreasing order, the fold errors in
# increasing order.
# A failing run gives its message, which must agree as well.
run_case <- function(cs, threads) {
  tryCatch(run_entry(cs, threads), error = conditionMessage)
}

run_entry <- function(cs, threads) {
  if (cs$entry %in% c("coef", "cv")) {
    options(kelto.threads = if (!is.na(threads)) as.integer(threads))
    if (cs$entry == "cv")
      return(unclass(cv.kelto(cs$x, cs$group, foldid = cs$foldid,
                              weights = cs$scheme, split = FALSE)))
    fit <- kelto_stats(cs$m, cs$n, cs$v, weights = cs$scheme, gamma = 0.7,
                       split = FALSE)
    return(list(coef(fit, lambda = cs$lambdas),
                clusters(fit, lambda = cs$lambdas)))
  }
  o <- cs$opts
  if (!is.na(threads)) o$threads <- as.integer(threads)
  o <- o[!vapply(o, function(x) length(x) == 1 && is.na(x), TRUE)]
  switch(cs$entry,
    noSplit = {
      o$lambdalist <- rev(o$lambdalist)
      .Call("noSplit", cs$m, cs$v, cs$n, o, PACKAGE = "kelto")
    },
    noSplitcv = .Call("noSplitcv", cs$m, cs$v, cs$n, cs$tm, cs$tn, o,
                      PACKAGE = "kelto"),
    withSplit = {
      o$lambdalist <- rev(o$lambdalist)
      .Call("withSplit", cs$m, cs$v, as.double(cs$n), o, PACKAGE = "kelto")
    },
    Splitcv = .Call("Splitcv", cs$m, cs$v, as.double(cs$n), cs$tm,
                    as.double(cs$tn), o, PACKAGE = "kelto"))
}

args <- commandArgs(TRUE)
if (length(args) >= 1 && args[1] == "--run") {
  # child: --run LIB THREADS OUT
  library(kelto, lib.loc = args[2])
  threads <- suppressWarnings(as.numeric(strsplit(args[3], ",")[[1]]))
  all <- cases()
  res <- lapply(all, function(cs) lapply(threads, function(t) run_case(cs, t)))
  saveRDS(res, args[4])
  quit(save = "no")
}

if (length(args) < 2) stop("usage: compare_builds.R OLD_LIB NEW_LIB [THREADS]")
threads <- if (length(args) >= 3) args[3] else "1,2,3,4,8"
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
child <- function(lib, threads) {
  out <- tempfile(fileext = ".rds")
  status <- system2(rscript, c(self, "--run", lib, threads, out))
  if (status != 0) stop("the run under ", lib, " failed")
  readRDS(out)
}
old <- child(args[1], "NA")
new <- child(args[2], paste0("NA,", threads))
labels <- c("no key", strsplit(threads, ",")[[1]])
bad <- 0
for (name in names(old)) {
  same <- vapply(new[[name]], identical, TRUE, old[[name]][[1]])
  failed <- if (is.character(old[[name]][[1]])) " (fails)" else ""
  cat(sprintf("%-22s %s%s\n", name,
              paste(sprintf("%s:%s", labels, ifelse(same, "=", "DIFF")),
                    collapse = " "), failed))
  bad <- bad + sum(!same)
}
if (bad > 0) stop(bad, " results differ")
cat("all identical\n")
