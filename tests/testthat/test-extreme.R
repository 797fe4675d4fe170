# Extreme weights and values: every answer is a solution of the problem (its
# coefficients inside the range of the means, the weighted mean kept,
# constant after the last event, events at levels >= 0) or a clear error.

# The properties every path of the fused problem has, at its event levels,
# between them and far beyond the last one. Distances are relative to the
# spread of the means.
expect_solution_path <- function(fit, label, tol = 1e-9) {
  m <- fit$groups$mean
  n <- fit$groups$size
  lev <- fit$lambda
  expect_true(all(lev >= 0), label = paste(label, "levels >= 0"))
  last <- max(lev)
  levels <- sort(unique(c(lev, (lev[-1] + lev[-length(lev)]) / 2,
                          last * c(1.5, 1e3, 1e6))))
  b <- coef(fit, levels)
  spread <- max(diff(range(m)), abs(m), .Machine$double.xmin)
  expect_true(all(is.finite(b)), label = paste(label, "finite"))
  expect_lte(max(b - max(m), min(m) - b, 0) / spread, tol,
             label = paste(label, "range"))
  kept <- colSums(b * n) / sum(n) - sum(m * n) / sum(n)
  expect_lte(max(abs(kept)) / spread, tol, label = paste(label, "mean"))
  after <- b[, levels >= last, drop = FALSE]
  expect_lte(max(abs(after - after[, 1])) / spread, tol,
             label = paste(label, "constant after the last event"))
}

test_that("the reported inputs give solutions or clear errors", {
  x <- c(0.1, 0.5, 0.2, 0.4, 5, 5.5)
  g <- c(1, 1, 2, 2, 3, 3)
  set.seed(6)
  m6 <- round(rnorm(30, sd = 2), 8)
  n6 <- sample(1:10, 30, TRUE)
  fits <- list(
    "near tie, adaptive" = kelto(x, g, weights = "adaptive", gamma = 20,
                                 distances = "raw"),
    "adaptive 8.69" = kelto_stats(m6, n6, weights = "adaptive", gamma = 8.69,
                                  distances = "raw", split = TRUE),
    "adaptive 8.69 tree" = kelto_stats(m6, n6, weights = "adaptive",
                                       gamma = 8.69, distances = "raw"),
    "gaussian huge level" = kelto(count ~ spray, data = InsectSprays,
                                  weights = "gaussian", gamma = 0.1,
                                  distances = "raw"),
    "means 1e-300 apart" = kelto_stats(c(0, 1e-300, 3e-300), c(1, 2, 1),
                                       weights = "adaptive", gamma = 2),
    "welch huge variance" = kelto_stats(c(1, 2, 3), c(2, 2, 2),
                                        variances = c(1, 1e308, 1),
                                        weights = "welch"),
    # exp(gamma * mean) leaves the doubles past 709
    "laplace, means near 720" = kelto_stats(720 + c(1, 2, 4), c(2, 3, 2),
                                            weights = "laplace",
                                            distances = "raw"),
    "laplace, 200 means near 1000" = {
      set.seed(3)
      kelto_stats(1000 + rnorm(200), rep(2, 200), weights = "laplace",
                  distances = "raw")
    })
  for (label in names(fits)) expect_solution_path(fits[[label]], label)
  # at 0 every group keeps its mean, however close the means
  expect_identical(unname(coef(fits[["near tie, adaptive"]], 0)[, 1]),
                   as.vector(tapply(x, g, mean)))
  expect_identical(unname(coef(fits[["means 1e-300 apart"]], 0)[, 1]),
                   c(0, 1e-300, 3e-300))
  # the tree agrees with the general path, which reads each pair's weight
  near <- fits[["laplace, means near 720"]]
  general <- kelto_stats(720 + c(1, 2, 4), c(2, 3, 2), weights = "laplace",
                         distances = "raw", split = TRUE)
  expect_equal(coef(near, c(0.1, 0.5)), coef(general, c(0.1, 0.5)),
               tolerance = 1e-12)
  # no two of these means are tied: no group is fused at 0
  expect_identical(unname(nclusters(fits[["adaptive 8.69 tree"]], 0)), 30L)
  errors <- list(
    list(quote(kelto(1:6, rep(c("a", "b", "c"), each = 2),
                     weights = "gaussian", split = TRUE, epsilon = 1e-16)),
         "'epsilon'"),
    list(quote(kelto(c(0, 1e200, 1, 2, 3, 4), rep(1:3, each = 2),
                     weights = "welch")), "variance of group '1'"))
  for (e in errors) {
    expect_error(eval(e[[1]]), e[[2]], class = "kelto_argument_error")
  }
})

test_that("random problems over the useful range of gamma give solutions", {
  # Strong gamma: pulls inside a cluster many orders above those from
  # outside, fusion levels from 1e-30 to 1e40.
  for (scheme in c("laplace", "gaussian", "adaptive")) {
    for (seed in 1:12) {
      set.seed(seed)
      m <- rnorm(30, sd = 2)
      n <- sample(1:10, 30, TRUE)
      gamma <- 0.05 + (seed - 1) / 11 * 19.95
      for (split in c(FALSE, TRUE)) {
        fit <- suppressWarnings(kelto_stats(m, n, weights = scheme,
                                            gamma = gamma, split = split,
                                            distances = "raw"))
        expect_solution_path(fit, sprintf("%s %g %s", scheme, gamma,
                                          if (split) "general" else "tree"))
      }
    }
  }
})

test_that("strong gamma on a small problem reaches the optimum", {
  # Independent truth: the optimality conditions, checked exactly.
  set.seed(3)
  for (scheme in c("laplace", "gaussian", "adaptive")) {
    m <- sort(round(rnorm(8, sd = 2), 3))
    n <- sample(1:6, 8, TRUE)
    gamma <- c(laplace = 6, gaussian = 4, adaptive = 8)[[scheme]]
    W <- distance_weights(m, n, scheme, gamma)
    for (split in c(FALSE, TRUE)) {
      fit <- kelto_stats(m, n, weights = scheme, gamma = gamma,
                         distances = "raw", split = split)
      levels <- sort(c(fit$lambda, sqrt(fit$lambda[-1] *
                                          fit$lambda[-length(fit$lambda)])))
      for (lambda in levels) {
        beta <- coef(fit, lambda)[, 1]
        expect_lt(fusion_kkt(m, n, W, lambda, beta, same = 1e-12),
                  1e-8 * max(n * abs(m - beta), 1),
                  label = paste(scheme, split, lambda))
      }
    }
  }
})

test_that("extreme magnitudes of means and sizes give solutions", {
  cases <- list(
    list(m = c(-1e300, 0, 2e299, 1e300), n = c(3, 1, 2, 5)),
    list(m = c(0, 1e-300, 2.5e-300, 4e-300), n = c(1, 4, 2, 1)),
    list(m = c(1, 2, 3.5), n = c(1e9, 1, 7e8)))
  for (case in cases) {
    for (scheme in c("default", "laplace", "gaussian", "adaptive")) {
      for (split in c(FALSE, TRUE)) {
        fit <- kelto_stats(case$m, case$n, weights = scheme, split = split)
        expect_solution_path(fit, paste(scheme, split, case$m[1]))
      }
    }
  }
})

test_that("bounds of the groups' total weights hold and stay close", {
  set.seed(11)
  for (scheme in c("laplace", "gaussian", "adaptive")) {
    for (K in c(2L, 9L, 300L)) {
      m <- sort(rnorm(K))
      problem <- list(mean = m, size = sample(1:40, K, TRUE),
                      variance = rep(1, K), W = NULL)
      settings <- list(weights = scheme, gamma = 1.5, threads = 1L)
      exact <- kelto:::groupTotals(problem, settings)
      for (bound in list(kelto:::coarseTotalBound,
                         kelto:::blockedTotalBound)) {
        expect_true(all(bound(problem, settings) >= exact * (1 - 1e-13)),
                    label = paste(scheme, K))
      }
      expect_lte(max(kelto:::blockedTotalBound(problem, settings) / exact),
                 3, label = paste(scheme, K))
    }
  }
})

test_that("weights between clusters are the sums of their pairs", {
  set.seed(12)
  K <- 40L
  m <- sort(rnorm(K))
  m[8] <- m[7]  # a tie inside one cluster
  problem <- list(mean = m, size = sample(1:9, K, TRUE),
                  variance = rchisq(K, 2), W = NULL)
  cluster <- sample(rep(1:6, length.out = K))
  cluster[8] <- cluster[7]
  for (scheme in c("adaptive", "ttest", "gaussian")) {
    w <- kelto:::pairWeights(problem, scheme, 1, NULL, bindTies = FALSE)
    w[!is.finite(w)] <- 0
    truth <- matrix(0, 6, 6)
    for (k in seq_len(K)) for (l in seq_len(K)) {
      if (cluster[k] != cluster[l]) {
        truth[cluster[k], cluster[l]] <- truth[cluster[k], cluster[l]] + w[k, l]
      }
    }
    one <- kelto:::clusterWeights(problem, list(weights = scheme, gamma = 1,
                                                threads = 1L), cluster)
    three <- kelto:::clusterWeights(problem, list(weights = scheme, gamma = 1,
                                                  threads = 3L), cluster)
    expect_equal(one, truth, tolerance = 1e-13, label = scheme)
    expect_identical(one, three)
  }
})
