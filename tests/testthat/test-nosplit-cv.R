# The test error of the no-split path at every listed level.

# The fitted coefficients of all groups at `lambda`, read off the path table
# by the scoring rule: a node counts on [its lambda, its parent's lambda), a
# root from its lambda on, with its beta alone.
scored_beta <- function(res, lambda, K) {
  parent <- parent_rows(res)
  beta <- rep(NA_real_, K)
  for (i in seq_len(nrow(res))) {
    root <- is.na(parent[i])
    top <- if (root) Inf else res$lambda[parent[i]]
    if (res$lambda[i] <= lambda && lambda < top) {
      beta[res$idown[i]:res$iup[i]] <-
        if (root) res$beta[i] else res$beta[i] + (lambda - res$lambda[i]) * res$slope[i]
    }
  }
  beta
}

test_that("the error is the weighted squared distance of the fit at each level", {
  set.seed(99)
  for (trial in 1:12) {
    K <- sample(1:9, 1)
    means <- sort(round(rnorm(K), 1))
    sizes <- sample(1:5, K, replace = TRUE)
    test_means <- means + rnorm(K, sd = 0.5)
    test_sizes <- sample(0:4, K, replace = TRUE)
    res <- ns_fit(means, sizes)$res
    levels <- sort(c(-1, 0, res$lambda, runif(5, 0, 1.3 * max(res$lambda))))
    err <- ns_cv(means, sizes, test_means, test_sizes,
                 ns_opts(lambdalist = levels))
    want <- vapply(levels, function(l) {
      b <- scored_beta(res, l, K)
      sum((test_sizes * (b - test_means)^2)[!is.na(b)])
    }, 0)
    expect_equal(err, want, tolerance = 1e-12, info = trial)
    # between fusion levels the fit is the solution of the fused problem
    W <- scheme_weights("default", means, sizes)
    for (i in which(!levels %in% res$lambda & levels > 0)) {
      b <- fusion_solve(means, sizes, W, levels[i])$beta
      expect_equal(err[i], sum(test_sizes * (b - test_means)^2),
                   tolerance = 1e-7)
    }
  }
})

test_that("levels below 0, at 0 and at or above the root", {
  means <- c(0, 1, 3, 7)
  sizes <- c(2, 1, 3, 1)
  test_means <- c(1, 1, 2, 5)
  test_sizes <- c(1, 2, 1, 3)
  res <- ns_fit(means, sizes)$res
  root <- res$lambda[1]
  levels <- c(-2, -1e-300, 0, root, root * 2, root * 2, 1e6)
  err <- ns_cv(means, sizes, test_means, test_sizes, ns_opts(lambdalist = levels))
  at_root <- sum(test_sizes * (sum(sizes * means) / sum(sizes) - test_means)^2)
  expect_identical(err[1:2], c(0, 0))
  expect_identical(err[3], sum(test_sizes * (means - test_means)^2))
  expect_equal(err[4:7], rep(at_root, 4))
  expect_identical(length(unique(err[4:7])), 1L)
  # the same data for training and testing: nothing to lose at level 0
  expect_identical(ns_cv(means, sizes, means, sizes, ns_opts(lambdalist = 0)), 0)
  expect_identical(ns_cv(means, sizes, means, sizes, ns_opts()), numeric(0))
})

test_that("a fusion level is scored once, with the new cluster", {
  # (0, 1, 10, 11), sizes 1: {1, 2} and {3, 4} form at 0.5, the root at 2.5
  means <- c(0, 1, 10, 11)
  res <- ns_fit(means, rep(1, 4))$res
  expect_identical(res$lambda[c(1, 2, 5)], c(2.5, 0.5, 0.5))
  err <- ns_cv(means, rep(1, 4), c(0, 0, 0, 0), rep(1, 4),
               ns_opts(lambdalist = c(0.5, 2.5)))
  # at 0.5 the clusters sit at 1.5 and 9.5; counting the leaves as well would
  # double it
  expect_identical(err, c(2 * 1.5^2 + 2 * 9.5^2, 4 * 5.5^2))
})

test_that("the root contributes its beta alone, without its slope", {
  # asymmetric weights give the root a slope: 2 and -1 meet at level 1 at
  # coefficient 2, and the root moves on with slope 1/2
  W <- matrix(c(0, 2, 1, 0), 2, byrow = TRUE)
  opts <- ns_opts(weights = "personal", W = W, lambdalist = c(0.5, 1, 5))
  res <- ns_fit(c(0, 3), c(1, 1), opts)$res
  expect_identical(res$slope[1], 0.5)
  err <- ns_cv(c(0, 3), c(1, 1), c(0, 0), c(1, 1), opts)
  expect_identical(err, c(1^2 + 2.5^2, 8, 8))
})

test_that("prefused groups, empty test groups and missing test means", {
  # equal training means form one cluster at 0, scored from level 0 on
  err <- ns_cv(c(2, 2, 2), c(1, 2, 3), c(1, 2, 4), c(1, 1, 1),
               ns_opts(lambdalist = c(0, 1)))
  expect_identical(err, c(5, 5))
  # a test size of 0 adds nothing, unless its test mean is not a number
  means <- c(0, 1, 4)
  full <- ns_cv(means, c(1, 1, 1), c(1, 1, 1), c(1, 1, 1),
                ns_opts(lambdalist = c(0, 0.2, 10)))
  part <- ns_cv(means, c(1, 1, 1), c(1, 1, 9), c(1, 1, 0),
                ns_opts(lambdalist = c(0, 0.2, 10)))
  without <- ns_cv(means[1:2], c(1, 1), c(1, 1), c(1, 1),
                   ns_opts(lambdalist = 0))
  expect_identical(part[1], without)
  expect_identical(ns_cv(means, c(1, 1, 1), c(1, 1, 1), c(0, 0, 0),
                         ns_opts(lambdalist = c(0, 1))), c(0, 0))
  expect_true(all(is.nan(ns_cv(means, c(1, 1, 1), c(1, 1, NaN), c(1, 1, 0),
                               ns_opts(lambdalist = c(0, 10))))))
  expect_true(all(full >= 0))
})
