# Inputs at the edges of what a path can report: an exact answer or a
# classed error.

test_that("fusion levels below the smallest double are refused, not lost", {
  x <- c(0, 0, 1e-300, 1e-300, 2e-300, 2e-300)
  g <- rep(1:3, each = 2)
  for (split in c(FALSE, TRUE)) {
    expect_error(kelto(x, g, weights = "adaptive", distances = "raw",
                       split = split),
                 "smallest double.*distances = \"sd\"",
                 class = "kelto_argument_error")
  }
  # A few units of 1e-160 apart the groups meet at a subnormal level,
  # known to three digits only.
  expect_error(kelto(x * 1e140, g, weights = "adaptive", distances = "raw"),
               "smallest double", class = "kelto_argument_error")
  # In units of their spread the same means have a path.
  fit <- kelto(x, g, weights = "adaptive")
  expect_equal(unname(coef(fit, 1)[, 1]), rep(1e-300, 3))
  # At 1e-150 apart: three groups of two with weights 4/d and 2/d move with
  # slopes 3/d, 0, -3/d and all meet at d^2 / 3, at the grand mean d.
  d <- 1e-150
  fit <- kelto(x * 1e150, g, weights = "adaptive", distances = "raw")
  expect_equal(fit$lambda, c(0, d^2 / 3), tolerance = 1e-14)
  expect_equal(unname(coef(fit, d^2 / 6)[, 1]), c(d / 2, d, 1.5 * d),
               tolerance = 1e-14)
  expect_equal(as.vector(coef(fit, c(d^2, 1))), rep(d, 6), tolerance = 1e-14)
  # Weights that overflow: the groups fuse below 1e-200 / 1.8e308; a few
  # rounding steps apart they are tied, fused at a stand-in level.
  expect_error(kelto(x * 1e100, g, weights = "adaptive", gamma = 2,
                     distances = "raw"),
               "weight of Inf", class = "kelto_argument_error")
  steps <- 1 + x / 1e-300 * 2 * .Machine$double.eps
  tied <- kelto(steps, g, weights = "adaptive", gamma = 20, distances = "raw")
  expect_identical(unname(nclusters(tied, c(0, 1e-15))), c(3L, 1L))
  expect_equal(unname(coef(tied, 1)[, 1]), rep(mean(steps), 3))
})

test_that("a cluster passing another with no weight between them is no event", {
  W3 <- matrix(0, 3, 3)
  W3[1, 3] <- W3[3, 1] <- 1
  # {a, a2} fuse first, then pass b as one cluster
  W4 <- matrix(0, 4, 4, dimnames = rep(list(c("a", "a2", "b", "c")), 2))
  W4["a", "a2"] <- W4["a2", "a"] <- 5
  W4[c("a", "a2"), "c"] <- W4["c", c("a", "a2")] <- 1
  cases <- list(
    list(means = c(a = 0, b = 2, c = 10), sizes = c(2, 1, 2), W = W3,
         events = 10, nclusters = 2L),
    list(means = c(a = 0, a2 = 0.5, b = 2, c = 10), sizes = c(2, 1, 1, 2),
         W = W4, nclusters = 2L))
  for (case in cases) {
    fit <- kelto_stats(case$means, case$sizes, weights = "personal",
                       W = case$W)
    expect_identical(fit$path$splits, rep(0L, nrow(fit$path)))
    expect_identical(as.character(fit$path$kind),
                     rep("fusion", nrow(fit$path)))
    if (!is.null(case$events)) expect_equal(fit$path$lambda, case$events)
    expect_identical(utils::tail(fit$nclusters, 1L), case$nclusters)
    # b never shares a cluster
    expect_true(is.na(summary(fit)$groups$joins[names(case$means) == "b"]))
    levels <- sort(c(fit$lambda, 1, 3, 4, 4.5, 6, 20))
    beta <- coef(fit, levels)
    counts <- nclusters(fit, levels)
    for (j in seq_along(levels)) {
      ref <- fusion_solve(unname(case$means), case$sizes, unname(case$W), levels[j])
      expect_equal(unname(beta[, j]), ref$beta, tolerance = 1e-8)
      expect_identical(unname(counts[j]),
                       length(unique(clusters(fit, levels[j])[, 1])))
    }
  }
  out <- capture.output(print(kelto_stats(c(a = 0, b = 2, c = 10),
                                          c(2, 1, 2), weights = "personal",
                                          W = W3)))
  expect_match(out, "Clusters: 3 for lambda < 10, 2 for lambda >= 10",
               fixed = TRUE, all = FALSE)
})

test_that("groups of equal means part at 0 with the pulls of their new order", {
  # Tied groups with weight between them meet at level 0 and leave at once,
  # the one pulled up harder above the other: their lines bend there, so the
  # meeting is no pass to drop. With mxSplitSize below K no certificate
  # guards the path, so its coefficients must be the optimum themselves.
  m <- c(-1.1, -1, -1.4, -1.4, 2)
  n <- c(4, 8, 3, 6, 7)
  v <- c(3.3, 1.6, 4.9, 1.5, 3.3)
  pairs <- function(f) {
    W <- outer(seq_along(m), seq_along(m), f)
    diag(W) <- 0
    W
  }
  weights <- list(
    ttest = pairs(function(k, l) {
      sqrt(((n[k] - 1) * v[k] + (n[l] - 1) * v[l]) / (n[k] + n[l] - 2)) /
        sqrt(1 / n[k] + 1 / n[l])
    }),
    welch = pairs(function(k, l) {
      sqrt(v[k] / n[k] + v[l] / n[l]) / (1 / n[k] + 1 / n[l])
    }))
  levels <- c(0.01, 0.1, 0.17, 0.3, 1)
  for (scheme in names(weights)) {
    for (mx in c(4, 5)) {
      fit <- kelto_stats(m, n, v, weights = scheme, mxSplitSize = mx)
      beta <- coef(fit, levels)
      for (j in seq_along(levels)) {
        ref <- fusion_solve(m, n, weights[[scheme]], levels[j])
        expect_equal(unname(beta[, j]), ref$beta, tolerance = 1e-8,
                     label = paste(scheme, mx, levels[j]))
      }
    }
  }
  # Means on a coarse grid, many of them tied, fit under every scheme with
  # splits and pass the certificate.
  set.seed(4)
  means <- round(rnorm(50), 1)
  sizes <- sample(2:20, 50, replace = TRUE)
  for (scheme in c("naivettest", "ttest", "welch")) {
    expect_s3_class(kelto_stats(means, sizes, rchisq(50, 3), weights = scheme),
                    "kelto")
  }
})

test_that("means a few rounding steps apart are fitted as ties", {
  # Three groups at 0.1 up to a rounding step (as sums taken in another
  # order give): the split checks fail on them at every tolerance, and as
  # ties they fit, certified against the groups' own means.
  m <- c(-2.3, 0.1, 0.6, 1.9, 1.1, 0.1, 0.2, -0.1, 0.1) *
    (1 + c(1, 1, -2, -2, 0, 2, 2, 2, 1) * .Machine$double.eps)
  n <- c(5, 5, 8, 5, 5, 5, 9, 2, 2)
  v <- c(4.1, 3, 1.4, 4.5, 9.8, 2, 4.9, 3.1, 4.1)
  W <- outer(seq_along(m), seq_along(m), function(k, l) {
    sqrt(v[k] / n[k] + v[l] / n[l]) / (1 / n[k] + 1 / n[l])
  })
  diag(W) <- 0
  fit <- kelto_stats(m, n, v, weights = "welch")
  levels <- c(0.05, 0.2, 0.5, 1, 2)
  beta <- coef(fit, levels)
  for (j in seq_along(levels)) {
    expect_equal(unname(beta[, j]), fusion_solve(m, n, W, levels[j])$beta,
                 tolerance = 1e-8)
  }
})

test_that("the fusion tree at tiny levels fuses only lines that meet", {
  # Under "naivettest" the weights do not depend on the means, so means c m
  # have the path of m at levels c lambda, coefficients c beta. Forced onto
  # the tree at c = 1e-110, a pair parting at a level below 1e-16 used to
  # be fused.
  m <- c(-2.422072, -0.9303131, -0.8194447, -0.5539332, -0.07732069,
         -0.07497082, 0.3248579, 0.4026826, 0.5967949, 1.181966, 1.229056,
         1.358483)
  n <- c(5, 7, 9, 4, 3, 10, 4, 5, 2, 2, 7, 3)
  unit <- kelto_stats(m, n, weights = "naivettest", split = FALSE)
  tiny <- kelto_stats(m * 1e-110, n, weights = "naivettest", split = FALSE)
  expect_equal(tiny$lambda, unit$lambda * 1e-110, tolerance = 1e-12)
  levels <- c(0.01, 0.1, 0.5, 1, 5)
  expect_equal(unname(coef(tiny, levels * 1e-110)) * 1e110,
               unname(coef(unit, levels)), tolerance = 1e-12)
})

test_that("weights too far apart for the tree's scaling are refused", {
  # 1e-131 to 1e124 apart under "adaptive": scaled to the lowest fusion
  # level, the weakest weights would underflow.
  m <- c(-4.05e124, -1.33e122, -3.22e118, -1e-131, 0, 2e-131, 5.7e-75,
         2e-6, 1.4e40, 3.9e108)
  expect_error(kelto_stats(m, rep(2, 10), weights = "adaptive",
                           distances = "raw"),
               "orders of magnitude", class = "kelto_precision_error")
})

test_that("the errors and warnings of the R functions carry kelto's classes", {
  d <- small_data()
  fit <- kelto(y ~ g, data = d)
  splits <- kelto_stats(c(a = 0, b = 1, c = 1.2, d = 2.5), c(1, 1, 1, 1),
                        weights = "personal",
                        W = matrix(c(0, 0, 4, 0, 0, 0, 1, 4, 4, 1, 0, 0,
                                     0, 4, 0, 0), 4))
  expect_warning(lone <- kelto_stats(c(a = 0, b = 5), c(1, 1),
                                     weights = "laplace", gamma = 1e4,
                                     distances = "raw"),
                 "underflow", class = "kelto_warning")
  errors <- list(
    list(quote(cv.kelto(y ~ g, data = d, nfolds = 1)), "'nfolds'",
         "kelto_argument_error"),
    list(quote(cv.kelto(y ~ g, data = d, nfolds = 100)), "exceeds",
         "kelto_argument_error"),
    list(quote(cv.kelto(1:4, c("a", "b", "c", "d"), nfolds = 2)),
         "no held-out", "kelto_cv_error"),
    list(quote(coef(fit, lambda = -1)), "'lambda'", "kelto_argument_error"),
    list(quote(kelto_select(fit, "nope")), "'criterion'",
         "kelto_argument_error"),
    list(quote(predict(fit, newdata = "unknown")), "does not know",
         "kelto_argument_error"),
    list(quote(as.hclust(lone)), "no root", "kelto_tree_error"),
    list(quote(as.hclust(splits)), "has splits", "kelto_tree_error"),
    list(quote(kelto("y ~ g +", data = d)), "unknown argument",
         "kelto_argument_error"),
    list(quote(kelto(y ~ nothere, data = d)), "'formula' cannot be evaluated",
         "kelto_argument_error"),
    list(quote(clusters(list())), "'object' must be a fit",
         "kelto_argument_error"),
    list(quote(kelto_cut(fit, k = 10)), "'k'", "kelto_argument_error"),
    list(quote(coef(cv.kelto(y ~ g, data = d, nfolds = 2), "nope")),
         "'lambda'", "kelto_argument_error"),
    list(quote(fitted(kelto_stats(1:3, c(2, 2, 2)))), "observations",
         "kelto_data_error"))
  for (e in errors) {
    expect_error(suppressWarnings(eval(e[[1]])), e[[2]], class = e[[3]],
                 info = deparse(e[[1]]))
  }
  expect_warning(cluster_table(kelto_stats(1:3, c(1, 1, 1),
                                           variances = c(0, 0, 0)), 0),
                 "one observation", class = "kelto_warning")
  expect_warning(kelto(y ~ g, data = d, gamma = 2), "'gamma'",
                 class = "kelto_argument_warning")
  expect_s3_class(tryCatch(kelto(y ~ g, data = d, gamma = 2),
                           warning = identity), "kelto_warning")
})
