# Fits with the general path, where clusters may split again.

test_that("both paths solve the problem under distance-based weights", {
  # The fusion tree is their default (no cluster splits under them); the
  # general path, asked for, must agree with the optimum too.
  cases <- expand.grid(scheme = c("laplace", "gaussian", "adaptive"),
                       split = c(FALSE, TRUE), stringsAsFactors = FALSE)
  cases$gamma <- c(laplace = 0.4, gaussian = 0.05, adaptive = 1)[cases$scheme]
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    fit <- kelto(count ~ spray, data = InsectSprays, weights = case$scheme,
                 gamma = case$gamma, distances = "raw",
                 split = if (case$split) TRUE)
    expect_identical(fit$settings$algorithm,
                     if (case$split) "general" else "nosplit")
    m <- fit$groups$mean
    n <- fit$groups$size
    W <- distance_weights(m, n, case$scheme, case$gamma)
    top <- max(fit$lambda)
    levels <- sort(c(fit$lambda, top * c(0.13, 0.37, 0.61, 0.93, 1.5)))
    beta <- coef(fit, levels)
    for (j in seq_along(levels)) {
      viol <- fusion_kkt(m, n, W, levels[j], beta[, j])
      expect_lt(viol, 1e-7 * max(1, sum(W)), label = paste(case$scheme,
                                                          levels[j]))
    }
  }
})

test_that("default weights give the same path with or without split checks", {
  set.seed(5)
  for (i in 1:15) {
    K <- sample(2:8, 1)
    means <- stats::setNames(round(stats::rnorm(K), 2), paste0("g", 1:K))
    sizes <- sample(1:6, K, replace = TRUE)
    tree <- kelto_stats(means, sizes, split = FALSE)
    general <- kelto_stats(means, sizes, split = TRUE)
    expect_identical(sum(general$path$splits), 0L)
    levels <- sort(unique(c(tree$lambda, general$lambda)))
    expect_equal(coef(general, levels), coef(tree, levels),
                 tolerance = 1e-10)
    # Between events (at an event the two may differ by a rounding error
    # on which side of it they are) the clusters are the same.
    apart <- levels[c(TRUE, diff(levels) > 1e-9 * max(levels))]
    between <- c((apart[-1] + apart[-length(apart)]) / 2, 2 * max(levels))
    expect_true(all(mapply(same_partition,
                           as.data.frame(clusters(general, between)),
                           as.data.frame(clusters(tree, between)))))
  }
})

test_that("a path with splits reports them and has no tree", {
  # Under "personal" weights a strong pull from outside can tear a cluster:
  # b and c fuse first, then a and d pull them apart.
  W <- matrix(c(0, 0, 4, 0,
                0, 0, 1, 4,
                4, 1, 0, 0,
                0, 4, 0, 0), 4, 4, dimnames = list(letters[1:4],
                                                    letters[1:4]))
  fit <- kelto_stats(c(a = 0, b = 1, c = 1.2, d = 2.5), c(1, 1, 1, 1),
                     weights = "personal", W = W)
  expect_gt(sum(fit$path$splits), 0L)
  m <- fit$groups$mean
  levels <- sort(c(fit$lambda, max(fit$lambda) * c(0.2, 0.5, 0.8, 2)))
  beta <- coef(fit, levels)
  for (j in seq_along(levels)) {
    expect_lt(fusion_kkt(m, rep(1, 4), unname(W), levels[j], beta[, j]),
              1e-8)
  }
  expect_error(as.hclust(fit), "has splits")
  expect_match(capture.output(print(fit)), "[1-9] splits?", all = FALSE)
})

test_that("cutree matches a general path without splits", {
  fit <- kelto(weight ~ feed, data = chickwts, split = TRUE)
  tree <- as.hclust(fit)
  for (j in seq_along(fit$lambda)) {
    expect_true(same_partition(stats::cutree(tree, fit$nclusters[j]),
                               clusters(fit, fit$lambda[j])[, 1]))
  }
})

test_that("t-test weights split clusters, so they get the general path", {
  # a and b fuse early; the pull of c and d on b, much larger than on a,
  # tears them apart again.
  means <- c(a = 0.5, b = 1, c = 7, d = 10)
  sizes <- c(1, 8, 4, 4)
  general <- kelto_stats(means, sizes, weights = "naivettest")
  tree <- kelto_stats(means, sizes, weights = "naivettest", split = FALSE)
  expect_identical(general$settings$algorithm, "general")
  expect_identical(general$path$splits, c(0L, 1L, 0L, 0L, 0L))
  expect_identical(summary(general)$path$clusters[2], "{a} {b}")
  W <- 1 / sqrt(outer(1 / sizes, 1 / sizes, "+"))
  levels <- c(0.1, 1, 2, 5, 6, 8)
  viol <- function(fit) {
    b <- coef(fit, levels)
    max(vapply(seq_along(levels), function(j) {
      fusion_kkt(unname(means), sizes, W, levels[j], b[, j])
    }, numeric(1)))
  }
  expect_lt(viol(general), 1e-10)
  expect_gt(viol(tree), 0.1)
})
