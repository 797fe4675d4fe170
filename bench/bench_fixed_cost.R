# The fixed cost of a fit: kelto_stats() and kelto() against the engine's own
# call on the same groups, timed in the same process, at K = 24, 50, 100.
#   Rscript bench/bench_fixed_cost.R [--lib=LIB] [--base=LIB] [--reps=N]
# --lib names the library of the build to time (default KELTO_LIB, else the
# default library); with --base the build in that library is timed too, in
# its own process, and both print side by side. The references are the
# entries as their documented options call them: noSplit for the tree and
# withSplit (the split checks at their default tolerance, on one thread) for
# the general path; the fit with split checks also certifies its path.
local({
  file <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file[1L])),
                   "fixed_cost_helpers.R"))
})

engineOptions <- function(weights, W, K, epsilon) {
  list(weights = weights, gamma = 1, W = W, lambdalist = numeric(0),
       verbose = FALSE, mxSplitSize = as.integer(K), epsilon = epsilon)
}

measure <- function(a) {
  rows <- list()
  for (K in c(24L, 50L, 100L)) {
    set.seed(K)
    means <- rnorm(K)
    sizes <- sample(2:20, K, replace = TRUE)
    variances <- rchisq(K, 5) / 5
    o <- order(means)
    sm <- means[o]
    sn <- sizes[o]
    sv <- variances[o]
    g <- factor(rep(sprintf("g%03d", seq_len(K)), sizes))
    y <- rnorm(length(g), means[as.integer(g)])
    gm <- tapply(y, g, mean)
    go <- order(gm)
    gm <- as.vector(gm[go])
    gv <- as.vector(tapply(y, g, var)[go])
    gn <- as.integer(table(g))[go]
    W <- matrix(runif(K * K), K)
    W <- (W + t(W)) / 2
    diag(W) <- 0
    tree <- engineOptions("default", matrix(0, 1L, 1L), 1L, 0)
    general <- engineOptions("personal", W[o, o], K, 1e-10)
    add <- function(name, reference, times) {
      rows[[length(rows) + 1L]] <<- benchRow(sprintf("%s, K = %d", name, K),
                                             reference, times)
    }
    add("kelto_stats()", "noSplit",
        timePair(function() kelto_stats(means, sizes),
                 function() .Call("noSplit", sm, sv, sn, tree,
                                  PACKAGE = "kelto"), a$reps))
    add("kelto(y, g)", "noSplit",
        timePair(function() kelto(y, g),
                 function() .Call("noSplit", gm, gv, gn, tree,
                                  PACKAGE = "kelto"), a$reps))
    add("kelto_stats(split, \"personal\")", "withSplit",
        timePair(function() kelto_stats(means, sizes, weights = "personal",
                                        W = W, split = TRUE, mxSplitSize = K),
                 function() .Call("withSplit", sm, sv, as.double(sn), general,
                                  PACKAGE = "kelto"), max(3L, a$reps %/% 3L)))
  }
  do.call(rbind, rows)
}

runBench(measure)
