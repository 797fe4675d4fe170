# The test error of the general path, against the same error computed from
# the coefficients that withSplit predicts.

direct_error <- function(m, v, n, tm, tn, opts, levels) {
  K <- length(m)
  opts$lambdalist <- sort(levels, decreasing = TRUE)
  pred <- with_split(m, v, n, opts)$pred
  vapply(levels, function(l) {
    if (l < 0) return(0)
    sum(tn * (as.numeric(pred_beta_ws(pred, l, K)) - tm)^2)
  }, 0)
}

test_that("the test error follows the fitted path, splits and blocks included", {
  set.seed(11)
  # Two blocks that no weight joins: the path ends with two clusters, or,
  # when the upper block fuses first, joins them at an infinite level.
  blocks <- function(upper) {
    W <- matrix(0, 6, 6)
    W[1:4, 1:4] <- 1.5
    W[5:6, 5:6] <- upper
    diag(W) <- 0
    W
  }
  cases <- list(
    list(scheme = "welch", m = c(-1.4, -1.2, 0.3, 0.5, 1.1, 1.3, 2.8, 3),
         n = c(3, 1, 4, 2, 5, 2, 1, 3)),
    list(scheme = "naivettest", m = c(-2.7, -2.3, -0.7, -0.7, -0.4, -0.1, 0.8, 3.4),
         n = c(2, 6, 3, 3, 5, 5, 3, 5)),
    list(scheme = "personal", m = c(-1, 0, 0.5, 1, 3, 4), n = c(2, 1, 3, 2, 1, 1),
         W = blocks(0.01)),
    list(scheme = "personal", m = c(-1, 0, 0.5, 1, 3, 4), n = c(2, 1, 3, 2, 1, 1),
         W = blocks(1))
  )
  splits <- 0
  for (cs in cases) {
    K <- length(cs$m)
    v <- round(runif(K, 0.5, 3), 2)
    W <- if (is.null(cs$W)) matrix(0, K, K) else cs$W
    o <- ws_opts(K, cs$scheme, 0, W)
    splits <- splits + count_splits(cs$m, v, cs$n, o)
    levels <- c(-1, sort(probe_levels(with_split(cs$m, v, cs$n, o)$res)))
    o$lambdalist <- levels
    tm <- cs$m + rnorm(K, sd = 0.5)
    tn <- round(runif(K, 0, 4), 1)  # fractional sizes weigh as they are
    expect_equal(split_cv(cs$m, v, cs$n, tm, tn, o),
                 direct_error(cs$m, v, cs$n, tm, tn, o, levels),
                 tolerance = 1e-12)
    # Training data as test data: no error before anything moves.
    o$lambdalist <- c(0, 1e3)
    err <- split_cv(cs$m, v, cs$n, cs$m, cs$n, o)
    expect_equal(err[1], 0)
  }
  expect_gt(splits, 0)
})

test_that("test vectors shorter than the groups are an R error", {
  o <- ws_opts(3, "gaussian", lambdalist = 1)
  expect_error(split_cv(c(0, 1, 2), 1, c(1, 1, 1), c(0, 1), c(1, 1, 1), o),
               "test means has 2 values but there are 3 groups", fixed = TRUE)
  expect_error(split_cv(c(0, 1, 2), 1, c(1, 1, 1), c(0, 1, 2), 1, o),
               "test sizes has 1 values but there are 3 groups", fixed = TRUE)
  expect_error(split_cv(c(0, 1, 2), 1, c(1, 1), c(0, 1, 2), c(1, 1, 1), o),
               "sizes has 2 values", fixed = TRUE)
})
