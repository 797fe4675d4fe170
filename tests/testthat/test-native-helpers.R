# The R layer's native helpers (group summaries, the sorted problem, the
# fusion tree's links, the folds) against R's own mean(), var(), order(),
# sample.int() and the tree's layout.

# The two passes in R's arithmetic: rowsum() adds each group's terms in the
# order of the observations, as the native summaries must, to the bit.
rowsumSummaries <- function(x, g, K) {
  size <- tabulate(g, K)
  at <- function(v) {
    out <- numeric(K)
    total <- rowsum(v, g, reorder = TRUE)
    out[as.integer(rownames(total))] <- total
    out
  }
  present <- size > 0L
  mean <- ifelse(present, at(x) / pmax(size, 1L), NA_real_)
  deviation <- x - mean[g]
  squares <- at(deviation * deviation)
  shift <- at(deviation)
  mean <- mean + ifelse(present, shift / pmax(size, 1L), 0)
  variance <- ifelse(size > 1L, (squares - shift * shift / pmax(size, 1L)) /
                       pmax(size - 1L, 1L), 0)
  list(mean = mean, size = size, variance = variance)
}

test_that("group summaries are R's means and variances, group by group", {
  set.seed(5)
  # Groups of one observation, groups without any (4 and 7), a group with a
  # large common offset (where a one-pass variance loses its digits), and
  # equal values.
  g <- c(sample(c(1:3, 5:6), 60, TRUE), 8L, 9L, 9L, 9L)
  x <- rnorm(length(g)) + ifelse(g == 5L, 1e9, 0)
  x[g == 6L] <- 2.5
  s <- kelto:::groupSummaries(x, g, 9L)
  expect_identical(s, rowsumSummaries(x, g, 9L))
  for (k in 1:9) {
    obs <- x[g == k]
    expect_identical(s$size[k], length(obs))
    if (!length(obs)) {
      expect_true(is.na(s$mean[k]))
      expect_identical(s$variance[k], 0)
      next
    }
    expect_equal(s$mean[k], mean(obs), tolerance = 1e-14)
    expect_equal(s$variance[k], if (length(obs) > 1L) var(obs) else 0,
                 tolerance = 1e-10, info = paste("group", k))
  }
  expect_identical(s$variance[6L], 0)
  expect_error(kelto:::groupSummaries(x, replace(g, 1L, 10L), 9L),
               "group codes must lie in 1..K", class = "kelto_error")
})

test_that("the sorted problem orders groups as order() does, ties by row", {
  means <- c(2, -1, 2, 0, -0, -1, 5)
  stats <- list(mean = means, size = 1:7, variance = (1:7) / 10)
  W <- matrix(seq_len(49), 7)
  p <- kelto:::sortedProblem(stats, W)
  o <- order(means)
  expect_identical(p$order, o)
  expect_identical(p$mean, means[o])
  expect_identical(p$size, as.double(o))
  expect_identical(p$variance, stats$variance[o])
  expect_identical(p$W, W[o, o])
  expect_identical(names(p), c("mean", "size", "variance", "W", "order"))
  expect_null(kelto:::sortedProblem(stats)$W)
})

test_that("the tree's path object links every node to the node it becomes", {
  set.seed(9)
  K <- 40
  fit <- kelto_stats(rnorm(K), sample(1:9, K, TRUE))
  nodes <- fit$nodes
  # A node's parent is the smallest node that covers its positions and more.
  last <- nodes$first + nodes$size - 1L
  for (i in seq_along(nodes$size)) {
    covers <- which(nodes$first <= nodes$first[i] & last >= last[i] &
                      nodes$size > nodes$size[i])
    want <- if (length(covers)) covers[which.min(nodes$size[covers])] else 0L
    expect_identical(nodes$parent[i], want)
  }
  expect_identical(sum(nodes$parent == 0L), 1L)
  expect_error(kelto:::nativeTreePath(
    data.frame(beta = 0, lambda = 0, slope = 0, idown = 1L, iup = 2L), 2L),
    "not a fusion tree", class = "kelto_error")
})

test_that("a factor that uses all its levels gives the fit its labels gives", {
  d <- small_data()
  byFactor <- kelto(d$y, d$g)
  byLabels <- kelto(d$y, as.character(d$g))
  unused <- kelto(d$y, factor(d$g, levels = c("z", levels(d$g))))
  expect_identical(byFactor$groups$label, levels(d$g))
  expect_identical(unused$groups, byFactor$groups)
  expect_identical(unused$nodes, byFactor$nodes)
  expect_identical(byLabels$nodes$start, byFactor$nodes$start)
  expect_setequal(byLabels$groups$label, byFactor$groups$label)
})

test_that("folds are dealt from the random numbers as sample.int() deals them", {
  # The deal as R code: a start, then every group shuffled in turn.
  reference <- function(group, nfolds) {
    N <- length(group)
    start <- sample.int(nfolds, 1L) - 1L
    order <- unlist(lapply(split(seq_len(N), group), function(i) {
      i[sample.int(length(i))]
    }), use.names = FALSE)
    foldid <- integer(N)
    foldid[order] <- (seq_len(N) - 1L + start) %% nfolds + 1L
    foldid
  }
  old <- RNGkind()
  on.exit(suppressWarnings(RNGkind(old[1L], old[2L], old[3L])))
  for (kind in c("Rejection", "Rounding")) {
    suppressWarnings(RNGkind(sample.kind = kind))
    for (seed in 1:20) {
      set.seed(seed)
      # groups of one observation among larger ones, in no order
      group <- factor(sample(c(rep(1:6, sample(1:9, 6, TRUE)), 7:8)))
      nfolds <- if (seed %% 2L) sample(2:5, 1L) else as.double(sample(2:5, 1L))
      set.seed(seed)
      want <- reference(group, nfolds)
      after <- runif(1)
      set.seed(seed)
      expect_identical(kelto:::drawFolds(group, nfolds), want)
      expect_identical(runif(1), after)
    }
  }
})

test_that("the one-call tree is the tree built, checked and settled in steps", {
  set.seed(12)
  # Means and sizes; the last case's levels lie below the smallest double,
  # so the one call leaves the check of its levels to R, which stops there.
  cases <- list(
    distinct = list(rnorm(30), sample(1:9, 30, TRUE)),
    tied = list(round(rnorm(30), 1), sample(1:9, 30, TRUE)),
    one = list(3, 4),
    simultaneous = list(c(-1, 0, 1), c(1, 2, 1)),
    tiny = list(c(0, 1, 3) * 1e-302, rep(1e6, 3)))
  settings <- list(weights = "default", gamma = 1, W = NULL,
                   algorithm = "nosplit", epsilon = 1e-10, verbose = FALSE,
                   threads = 1L)
  inSteps <- function(problem) {
    c(kelto:::finishPath(kelto:::enginePath(problem, settings)),
      epsilon = settings$epsilon)
  }
  for (name in names(cases)) {
    means <- cases[[name]][[1L]]
    stats <- list(mean = means, size = cases[[name]][[2L]],
                  variance = numeric(length(means)))
    problem <- kelto:::sortedProblem(stats)
    result <- function(f) tryCatch(f(problem), error = function(e) e)
    # The one call sorts the groups itself: given them in reverse order
    # (or as they are, where means tie), it gives the same path and the
    # order that sorts them.
    oneCall <- function(p) {
      given <- p[c("mean", "size", "variance")]
      if (!anyDuplicated(p$mean)) given <- lapply(given, rev)
      run <- kelto:::defaultTree(given, settings,
                                 kelto:::treeOptions(settings))
      expect_identical(given$mean[run$order], p$mean)
      run[c("path", "events", "lambda", "nclusters", "epsilon")]
    }
    expect_identical(result(oneCall), result(inSteps), label = name)
  }
  expect_s3_class(result(inSteps), "kelto_argument_error")
})
