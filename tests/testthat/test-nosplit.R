# The no-split fusion path: its tree, its path and prediction tables, and
# the inputs it refuses.

# Coefficients of all groups at `lambda`, from the path table alone: the node
# holding k whose interval [lambda, parent's lambda] holds the level.
path_beta <- function(res, lambda, K) {
  parent <- parent_rows(res)
  top <- ifelse(is.na(parent), Inf, res$lambda[parent])
  beta <- rep(NA_real_, K)
  for (i in which(res$lambda <= lambda & lambda <= top)) {
    beta[res$idown[i]:res$iup[i]] <- res$beta[i] +
      (lambda - res$lambda[i]) * res$slope[i]
  }
  beta
}

test_that("the path is the minimiser of the fused problem at every level", {
  set.seed(2024)
  for (trial in 1:16) {
    K <- sample(2:10, 1)
    # rounded means make ties (prefused) and equal gaps (shared levels)
    means <- sort(round(rnorm(K, sd = 2), 1))
    sizes <- if (trial %% 3 == 0) rep(1L, K) else sample(1:6, K, replace = TRUE)
    fit <- ns_fit(means, sizes)
    levels <- sort(unique(c(fit$res$lambda, fit$res$lambda * 1.1,
                            runif(4, 0, max(fit$res$lambda) * 1.2))),
                   decreasing = TRUE)
    pred <- ns_fit(means, sizes, ns_opts(lambdalist = levels))$pred
    W <- scheme_weights("default", means, sizes)
    for (lambda in levels) {
      beta <- pred_beta(pred, lambda, K)
      truth <- fusion_solve(means, sizes, W, lambda)
      expect_lt(truth$kkt, 1e-9)
      expect_equal(beta, truth$beta, tolerance = 1e-7,
                   info = sprintf("trial %d, lambda %g", trial, lambda))
      # the path's own coefficients satisfy the optimality conditions
      expect_lt(fusion_kkt(means, sizes, W, lambda, beta, same = 1e-12),
                1e-8 * max(1, lambda))
    }
  }
})

test_that("long paths are the minimiser too", {
  # The pooled solution is a truth of its own: check it on small problems.
  set.seed(11)
  for (trial in 1:4) {
    K <- sample(3:8, 1)
    means <- sort(round(rnorm(K), 1))
    sizes <- sample(1:5, K, replace = TRUE)
    lambda <- runif(1, 0, 0.3)
    truth <- fusion_solve(means, sizes, scheme_weights("default", means, sizes),
                          lambda)
    expect_equal(default_solution(means, sizes, lambda), truth$beta,
                 tolerance = 1e-8)
  }
  # Thousands of groups, with ties and shared levels, so that the cluster
  # list thins out many times over during the run.
  for (unit in c(FALSE, TRUE)) {
    K <- 12000
    means <- sort(round(rnorm(K), 4))
    sizes <- if (unit) rep(1L, K) else sample(1:20, K, replace = TRUE)
    fit <- ns_fit(means, sizes)
    expect_equal(nrow(fit$res), 2 * K - 1)
    top <- max(fit$res$lambda)
    levels <- sort(c(top * c(1.01, 0.5, 0.1, 1e-2, 1e-3, 1e-4),
                     sample(fit$res$lambda[fit$res$lambda > 0], 2)),
                   decreasing = TRUE)
    pred <- ns_fit(means, sizes, ns_opts(lambdalist = levels))$pred
    for (lambda in levels) {
      expect_equal(pred_beta(pred, lambda, K),
                   default_solution(means, sizes, lambda), tolerance = 1e-10,
                   info = sprintf("unit sizes %s, lambda %g", unit, lambda))
    }
  }
})

test_that("the path table is a complete tree in pre-order", {
  set.seed(7)
  for (trial in 1:10) {
    K <- sample(1:15, 1)
    means <- sort(round(runif(K, 0, 5), 1))
    sizes <- sample(1:9, K, replace = TRUE)
    res <- ns_fit(means, sizes)$res
    expect_identical(names(res), c("beta", "lambda", "slope", "idown", "iup"))
    expect_identical(nrow(res), 2L * K - 1L)
    expect_identical(c(res$idown[1], res$iup[1]), c(1L, as.integer(K)))
    parent <- parent_rows(res)
    expect_identical(sum(is.na(parent)), 1L)
    for (i in which(res$iup > res$idown)) {
      kids <- which(parent == i)
      # lower child right after its parent, then the upper child's subtree
      expect_identical(kids[1], i + 1L)
      expect_identical(res$idown[kids], c(res$idown[i], res$iup[kids[1]] + 1L))
      expect_identical(res$iup[kids[2]], res$iup[i])
      # a cluster's slope is the size-weighted mean of its parts'
      n <- vapply(kids, function(j) sum(sizes[res$idown[j]:res$iup[j]]), 0)
      expect_equal(res$slope[i], sum(n * res$slope[kids]) / sum(n))
      # and it starts where its lower part's line reaches its level
      lo <- kids[1]
      expect_equal(res$beta[i],
                   res$beta[lo] + (res$lambda[i] - res$lambda[lo]) * res$slope[lo])
    }
    leaves <- res[res$idown == res$iup, ]
    expect_identical(leaves$idown, seq_len(K))
    expect_identical(leaves$beta, means)
  }
})

test_that("equal levels fuse in insertion order", {
  # (0, 1, 2): both pairs meet at 0.5; the lower pair goes first and the
  # third group joins at the same level
  res <- ns_fit(c(0, 1, 2), c(1, 1, 1))$res
  expect_identical(res$idown, c(1L, 1L, 1L, 2L, 3L))
  expect_identical(res$iup, c(3L, 2L, 1L, 2L, 3L))
  expect_identical(res$lambda[1:2], c(0.5, 0.5))
  # (0, 4, 5, 9): the middle pair fuses at 0.5; both new pairs then meet at
  # 1.5 and the left one, queued first, fuses first
  res <- ns_fit(c(0, 4, 5, 9), c(1, 1, 1, 1))$res
  expect_identical(res$idown, c(1L, 1L, 1L, 2L, 2L, 3L, 4L))
  expect_identical(res$iup, c(4L, 3L, 1L, 3L, 2L, 3L, 4L))
  expect_identical(res$lambda[1:4], c(1.5, 1.5, 0, 0.5))
  expect_identical(res$beta[1], 4.5)
})

test_that("runs of equal means are prefused into a chain at level 0", {
  res <- ns_fit(c(1, 1, 1, 2, 3, 3), c(1, 2, 3, 4, 5, 6))$res
  leaf_slope <- leaf_rows(res)$slope
  expect_identical(leaf_slope, c(20, 17, 12, 5, -4, -15))
  # the chain {1..3} <- {1..2} <- leaf 1 (slopes 15 and 18) and the pair
  # {5, 6} (slope -10) exist from level 0; group 4 (slope 5) meets {5, 6}
  # at 1/15, before {1..3} meets it at 1/10
  expect_identical(res$idown, c(1L, 1L, 1L, 1L, 2L, 3L, 4L, 4L, 5L, 5L, 6L))
  expect_identical(res$iup, c(6L, 3L, 2L, 1L, 2L, 3L, 6L, 4L, 6L, 5L, 6L))
  expect_identical(res$lambda[c(2, 3, 9)], c(0, 0, 0))
  expect_identical(res$beta[c(2, 3, 9)], c(1, 1, 3))
  expect_identical(res$slope[c(2, 3, 9, 7)], c(15, 18, -10, -6))
  expect_equal(res$lambda[7], 1 / 15)
  # all means equal: one chain, the root at level 0 with the mean
  res <- ns_fit(c(2, 2, 2), c(1, 1, 2))$res
  expect_identical(res$lambda, rep(0, 5))
  expect_identical(res$iup, c(3L, 2L, 1L, 2L, 3L))
  expect_equal(res$slope[1], 0)
})

test_that("one group is a single leaf row", {
  fit <- ns_fit(5, 3, ns_opts(lambdalist = c(1, 0, -1)))
  expect_identical(fit$res, data.frame(beta = 5, lambda = 0, slope = 0,
                                       idown = 1L, iup = 1L))
  expect_identical(fit$pred$lambda, c(1, 0))
  expect_identical(fit$pred$beta, c(5, 5))
})

test_that("three clusters meeting at one level all fuse", {
  # the second level comes out a rounding step below the first
  res <- ns_fit(c(3.5, 6.3, 9.1), c(1, 1, 1))$res
  expect_identical(nrow(res), 5L)
  expect_identical(c(res$idown[1], res$iup[1]), c(1L, 3L))
  expect_equal(res$lambda[1:2], c(1.4, 1.4))
  # equally spaced and integer-valued means, with equal and unequal sizes:
  # every one must end in a single root
  incomplete <- character(0)
  check <- function(means, sizes, label) {
    res <- ns_fit(means, sizes)$res
    K <- length(means)
    if (nrow(res) != 2 * K - 1 || res$iup[1] != K) {
      incomplete <<- c(incomplete, label)
    }
  }
  for (K in 3:25) for (start in c(-7.3, 0, 0.1, 3.5, 1e3)) {
    for (step in c(0.1, 0.7, 1, 2.8, 3)) {
      means <- start + step * (seq_len(K) - 1)
      for (sizes in list(rep(1L, K), rep(3L, K), rep_len(c(1L, 2L), K))) {
        check(means, sizes, sprintf("K %d start %g step %g sizes %s", K, start,
                                    step, paste(sizes, collapse = ",")))
      }
    }
  }
  set.seed(3)
  for (trial in 1:200) {
    means <- sort(sample(-20:20, sample(3:30, 1), replace = TRUE))
    check(means, rep(1L, length(means)), paste(means, collapse = ","))
  }
  expect_identical(incomplete, character(0))
})

test_that("the prediction table lists every cluster in force at each level", {
  set.seed(5)
  means <- sort(round(rnorm(8), 1))
  sizes <- sample(1:4, 8, replace = TRUE)
  res <- ns_fit(means, sizes)$res
  fusion_levels <- sort(unique(res$lambda), decreasing = TRUE)
  levels <- sort(c(max(res$lambda) + 1, fusion_levels, fusion_levels[2] / 2, -1),
                 decreasing = TRUE)
  pred <- ns_fit(means, sizes, ns_opts(lambdalist = levels))$pred
  parent <- parent_rows(res)
  top <- ifelse(is.na(parent), Inf, res$lambda[parent])
  want <- do.call(rbind, lapply(seq_len(nrow(res)), function(i) {
    l <- levels[res$lambda[i] <= levels & levels <= top[i]]
    data.frame(beta = res$beta[i] + (l - res$lambda[i]) * res$slope[i],
               lambda = l, slope = rep(res$slope[i], length(l)),
               idown = rep(res$idown[i], length(l)),
               iup = rep(res$iup[i], length(l)))
  }))
  rownames(want) <- NULL
  expect_identical(pred, want)
  # a level above the root: the root alone; the root's level: root and both
  # children; below 0: nothing
  expect_identical(sum(pred$lambda == levels[1]), 1L)
  expect_identical(sum(pred$lambda == res$lambda[1]), 3L)
  expect_false(any(pred$lambda < 0))
  # every listed level at or above 0 covers each group exactly once, apart
  # from fusion levels, where the fused clusters appear beside the new one
  for (l in levels[levels >= 0 & !(levels %in% res$lambda)]) {
    rows <- pred[pred$lambda == l, ]
    expect_identical(sort(unlist(Map(seq, rows$idown, rows$iup))), 1:8)
  }
})

test_that("the prediction table reads the list from its start", {
  res <- ns_fit(c(0, 1, 3), c(1, 1, 1))
  # increasing order: a node takes every entry once its interval holds the
  # first one, so only the leaves (in force at 0) get rows
  pred <- ns_fit(c(0, 1, 3), c(1, 1, 1), ns_opts(lambdalist = c(0, 0.5, 9)))$pred
  expect_identical(pred$idown, rep(1:3, each = 3))
  expect_identical(pred$lambda, rep(c(0, 0.5, 9), 3))
  # no listed level in any interval: a data frame without rows
  pred <- ns_fit(c(0, 1, 3), c(1, 1, 1), ns_opts(lambdalist = -1))$pred
  expect_identical(pred, data.frame(beta = numeric(0), lambda = numeric(0),
                                    slope = numeric(0), idown = integer(0),
                                    iup = integer(0)))
  expect_identical(ns_fit(c(0, 1, 3), c(1, 1, 1))$pred, 0L)
  expect_identical(names(res), c("res", "pred"))
})

test_that("inputs shorter than K are refused, naming the argument", {
  W3 <- matrix(1, 3, 3)
  cases <- list(
    list(sizes = c(1L, 2L), opts = ns_opts(), msg = "sizes"),
    list(variances = c(1, 2), opts = ns_opts(weights = "ttest"), msg = "variances"),
    list(variances = c(1, 2), opts = ns_opts(weights = "welch"), msg = "variances"),
    list(opts = ns_opts(weights = "personal", W = matrix(1, 2, 3)), msg = "W is 2 x 3"),
    list(opts = ns_opts(weights = "personal", W = matrix(1, 3, 2)), msg = "W is 3 x 2")
  )
  for (case in cases) {
    sizes <- case$sizes %||% c(1L, 2L, 3L)
    variances <- case$variances %||% c(1, 1, 1)
    expect_error(.Call("noSplit", c(1, 2, 3), variances, sizes, case$opts,
                       PACKAGE = "kelto"), case$msg, fixed = TRUE)
    expect_error(.Call("noSplitcv", c(1, 2, 3), variances, sizes, c(1, 2, 3),
                       c(1L, 1L, 1L), case$opts, PACKAGE = "kelto"),
                 case$msg, fixed = TRUE)
  }
  expect_error(ns_cv(1:3, 1:3, c(1, 2), c(1, 1, 1)), "test means", fixed = TRUE)
  expect_error(ns_cv(1:3, 1:3, c(1, 2, 3), c(1, 1)), "test sizes", fixed = TRUE)
  # longer vectors are fine, and unused variances may have any length
  expect_identical(
    .Call("noSplit", c(1, 2, 3), c(1, 1, 1, 9), c(2L, 2L, 3L, 4L),
          ns_opts(weights = "welch"), PACKAGE = "kelto")$res,
    .Call("noSplit", c(1, 2, 3), c(1, 1, 1), c(2L, 2L, 3L),
          ns_opts(weights = "welch"), PACKAGE = "kelto")$res)
  expect_silent(ns_fit(1:3, 1:3, ns_opts(weights = "personal",
                                         W = matrix(1, 4, 5))))
  expect_silent(ns_fit(1:3, 1:3, ns_opts(weights = "default"), variances = numeric(0)))
})

test_that("an unknown scheme is an error that lists the eight", {
  msg <- paste0('unknown weight scheme "Default": use one of "default", ',
                '"laplace", "gaussian", "adaptive", "naivettest", "ttest", ',
                '"welch", "personal"')
  expect_error(ns_fit(1:3, 1:3, ns_opts(weights = "Default")), msg, fixed = TRUE)
  expect_error(ns_cv(1:3, 1:3, 1:3, 1:3, ns_opts(weights = "Default")), msg,
               fixed = TRUE)
  # before any work: nothing is printed
  out <- capture.output(try(ns_fit(1:3, 1:3, ns_opts(weights = "x",
                                                     verbose = TRUE)),
                            silent = TRUE))
  expect_identical(out, character(0))
})

test_that("sizes whose sum overflows an int are refused", {
  big <- .Machine$integer.max
  expect_error(ns_fit(1:2, c(big, 1L)), "32-bit", fixed = TRUE)
  expect_error(ns_cv(1:2, c(big, 1L), 1:2, 1:2), "32-bit", fixed = TRUE)
  expect_error(ns_fit(1:3, c(-big, -big, 1L)), "32-bit", fixed = TRUE)
  expect_identical(ns_fit(1:2, c(big - 1L, 1L))$res$iup[1], 2L)
})

test_that("no groups: empty tables", {
  empty <- data.frame(beta = numeric(0), lambda = numeric(0),
                      slope = numeric(0), idown = integer(0), iup = integer(0))
  fit <- ns_fit(numeric(0), integer(0))
  expect_identical(fit, list(res = empty, pred = 0L))
  fit <- ns_fit(numeric(0), integer(0), ns_opts(lambdalist = c(1, 0)))
  expect_identical(fit, list(res = empty, pred = empty))
  expect_identical(ns_cv(numeric(0), integer(0), numeric(0), integer(0),
                         ns_opts(lambdalist = c(0, 1))), c(0, 0))
})

test_that("neighbours whose lines never meet leave a forest, nothing lost", {
  # two blocks without weight between them: {1, 2} and {3, 4} fuse inside,
  # the blocks stay apart at every level
  W <- matrix(0, 4, 4)
  W[1, 2] <- W[2, 1] <- 2
  W[3, 4] <- W[4, 3] <- 1
  means <- c(0, 1, 3, 5)
  sizes <- c(1, 1, 2, 2)
  levels <- c(10, 1.5, 0.25, 0)
  fit <- ns_fit(means, sizes, ns_opts(weights = "personal", W = W,
                                      lambdalist = levels))
  expect_identical(fit$res$idown, c(1L, 1L, 2L, 3L, 3L, 4L))
  expect_identical(fit$res$iup, c(2L, 1L, 2L, 4L, 3L, 4L))
  expect_equal(fit$res$lambda, c(0.25, 0, 0, 2, 0, 0))
  for (lambda in levels) {
    truth <- fusion_solve(means, sizes, W, lambda)
    expect_equal(pred_beta(fit$pred, lambda, 4), truth$beta, tolerance = 1e-9,
                 info = lambda)
  }
  # the test error scores every group at every level
  err <- ns_cv(means, sizes, means + 1, c(1, 1, 1, 1),
               ns_opts(weights = "personal", W = W, lambdalist = rev(levels)))
  want <- vapply(rev(levels), function(l) {
    sum((fusion_solve(means, sizes, W, l)$beta - means - 1)^2)
  }, 0)
  expect_equal(err, want, tolerance = 1e-9)
})
