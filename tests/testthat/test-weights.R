# Initial slopes, read off the leaf rows of the path table.

fit_slopes <- function(means, sizes, variances = 0, ...) {
  leaf_rows(ns_fit(means, sizes, ns_opts(...), variances = variances)$res)$slope
}

test_that("slopes match hand-derived values", {
  cases <- list(
    list(m = 1:4, n = c(1, 1, 1, 1), opts = list(), want = c(3, 1, -1, -3)),
    list(m = 1:3, n = c(2, 3, 5), opts = list(), want = c(8, 3, -5)),
    list(m = 1:2, n = c(1, 1), opts = list(weights = "naivettest"),
         want = c(1, -1) / sqrt(2)),
    list(m = 1:2, n = c(4, 4), opts = list(weights = "naivettest"),
         want = c(1, -1) * sqrt(2) / 4),
    list(m = 1:2, n = c(2, 2), v = c(2, 2), opts = list(weights = "welch"),
         want = c(1, -1) * sqrt(2) / 2),
    # 1/|0 - 2|^1 with sizes 1: weight 0.5 each way
    list(m = c(0, 2), n = c(1, 1), opts = list(weights = "adaptive", gamma = 1),
         want = c(0.5, -0.5)),
    # gamma 0 turns laplace and gaussian into the size products
    list(m = c(0, 1, 5), n = c(1, 2, 3), opts = list(weights = "laplace"),
         want = c(5, 3 - 1, -3)),
    list(m = c(0, 1, 5), n = c(1, 2, 3), opts = list(weights = "gaussian"),
         want = c(5, 3 - 1, -3))
  )
  for (case in cases) {
    got <- do.call(fit_slopes, c(list(case$m, case$n, case$v %||% 0), case$opts))
    expect_equal(got, case$want, tolerance = 1e-14, info = deparse(case[1:3]))
  }
})

test_that("every scheme's slopes follow from its pairwise weights", {
  set.seed(11)
  K <- 7
  means <- sort(round(rnorm(K, sd = 2), 2))
  sizes <- sample(2:6, K, replace = TRUE)
  variances <- runif(K, 0.5, 3)
  W <- matrix(runif(K * K), K)
  W <- W + t(W)
  for (scheme in c("default", "laplace", "gaussian", "adaptive",
                   "naivettest", "ttest", "welch", "personal")) {
    gamma <- 0.7
    w <- scheme_weights(scheme, means, sizes, variances, gamma, W)
    got <- fit_slopes(means, sizes, variances, weights = scheme, gamma = gamma,
                      W = W)
    expect_equal(got, slopes_from_weights(w, sizes), tolerance = 1e-12,
                 info = scheme)
    # symmetric weights: the slopes do not move the size-weighted mean
    expect_lt(abs(sum(sizes * got)), 1e-10 * sum(abs(sizes * got)))
  }
})

test_that("\"personal\" reads row k on both sides of the diagonal", {
  W <- matrix(c(0, 1, 10,
                2, 0, 20,
                30, 40, 0), 3, byrow = TRUE)
  got <- fit_slopes(c(1, 2, 3), c(1, 1, 1), weights = "personal", W = W)
  expect_equal(got, c(1 + 10, -2 + 20, -30 - 40))
  # a matrix larger than K x K: its leading block is used
  big <- matrix(0, 5, 4)
  big[1:3, 1:3] <- W
  expect_equal(fit_slopes(c(1, 2, 3), c(1, 1, 1), weights = "personal", W = big),
               got)
})

test_that("\"default\" compares K with the sum of the whole sizes vector", {
  # sizes adding up to K count as "all 1": constant weights
  expect_equal(fit_slopes(1:3, c(0, 1, 2)), c(2, 0, -2))
  # an entry beyond K enters the sum, so the products n_k n_l are used
  expect_equal(fit_slopes(1:3, c(0, 1, 2, 1)), c(3, 2, -1))
  # NA anywhere in the vector: never "all 1"
  expect_equal(fit_slopes(1:3, c(1, 1, 1, NA)), c(2, 0, -2))
  expect_equal(fit_slopes(1:2, c(1, 1, NA)), c(1, -1))
})

test_that("one group has slope 0 under every scheme", {
  for (scheme in c("default", "laplace", "gaussian", "adaptive",
                   "naivettest", "ttest", "welch", "personal")) {
    res <- ns_fit(3, 4, ns_opts(weights = scheme, gamma = 1), variances = 2)$res
    expect_identical(res$slope, 0, info = scheme)
  }
})
