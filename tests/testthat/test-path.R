# The path object: every answer about the path (coefficients, clusters,
# counts, events, trees) comes from the one object, and equals what the
# engine itself reports at the same levels.

# Levels at every event, between consecutive events, below the first and
# above the last.
around_events <- function(fit) {
  ev <- fit$lambda[fit$lambda > 0]
  between <- if (length(ev) > 1) (utils::head(ev, -1) + ev[-1]) / 2
  c(0, ev, between, ev[1] / 3, 2 * max(ev))
}

# The engine's prediction table at `levels`, as groups (in the fit's order)
# x levels, run on the scheme itself rather than through the R layer.
engine_values <- function(fit, levels, scheme, split) {
  g <- fit$groups[fit$order, ]
  K <- nrow(g)
  levels <- sort(unique(levels), decreasing = TRUE)
  out <- if (split) {
    W <- if (scheme == "personal") fit$settings$W[fit$order, fit$order]
    opts <- ws_opts(K, scheme, fit$settings$gamma,
                    W = W %||% matrix(0, K, K), lambdalist = levels)
    pred <- with_split(g$mean, g$variance, as.double(g$size), opts)$pred
    vapply(levels, function(l) as.numeric(pred_beta_ws(pred, l, K)),
           numeric(K))
  } else {
    opts <- ns_opts(weights = scheme, gamma = fit$settings$gamma,
                    lambdalist = levels)
    pred <- ns_fit(g$mean, g$size, opts, variances = g$variance)$pred
    vapply(levels, function(l) pred_beta(pred, l, K), numeric(K))
  }
  out <- matrix(out, K)[order(fit$order), rev(seq_along(levels)), drop = FALSE]
  list(levels = rev(levels), values = out)
}

test_that("coefficients equal the engine's prediction table on both paths", {
  set.seed(81)
  cases <- data.frame(
    scheme = c("default", "default", "gaussian", "laplace", "ttest",
               "personal"),
    split = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE),
    K = c(40, 15, 15, 12, 12, 10), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    K <- cases$K[i]
    scheme <- cases$scheme[i]
    means <- round(rnorm(K, sd = 3), 2)
    sizes <- sample(2:20, K, replace = TRUE)
    variances <- rchisq(K, 3)
    W <- if (scheme == "personal") {
      W <- matrix(runif(K * K), K)
      W <- W + t(W)
      diag(W) <- 0
      W
    }
    fit <- do.call(kelto_stats, c(
      list(means, sizes, variances, labels = paste0("g", 1:K),
           weights = scheme, distances = "raw", W = W, split = cases$split[i]),
      if (scheme %in% c("gaussian", "laplace")) list(gamma = 0.4)))
    engine <- engine_values(fit, around_events(fit), scheme, cases$split[i])
    beta <- unname(coef(fit, engine$levels))
    scale <- max(abs(means))
    label <- paste(scheme, if (cases$split[i]) "general" else "tree")
    expect_lt(max(abs(beta - engine$values)) / scale, 1e-12, label = label)
    # Far beyond the last event the engine's own table drifts with the
    # rounding residue of the last cluster's slope; the path stays put.
    far <- coef(fit, 1e6 * max(fit$lambda))
    expect_lt(max(abs(far - weighted.mean(means, sizes))) / scale, 1e-12,
              label = label)
    # the other answers read the same object
    cl <- clusters(fit, engine$levels)
    expect_identical(unname(nclusters(fit, engine$levels)),
                     unname(apply(cl, 2, function(z) length(unique(z)))),
                     label = label)
    for (j in seq_along(engine$levels)) {
      expect_true(all(tapply(beta[, j], cl[, j], function(b) all(b == b[1]))),
                  label = label)
    }
  }
})

test_that("members lists each cluster's labels at a level", {
  fit <- kelto(count ~ spray, data = InsectSprays)
  lambda <- c(0, mean(fit$lambda[3:4]), 1)
  m <- members(fit, lambda)
  cl <- clusters(fit, lambda)
  for (j in seq_along(lambda)) {
    expect_identical(lengths(m[[j]]), as.integer(table(cl[, j])))
    expect_setequal(unlist(m[[j]]), fit$groups$label)
    for (members in m[[j]]) {
      expect_length(unique(cl[members, j]), 1L)
    }
  }
  expect_identical(members(fit, 1), list(fit$groups$label[order(fit$groups$mean)]))
})

test_that("levels never go down the tree: equally spaced and integer means", {
  set.seed(5)
  inputs <- c(
    list(list(m = c(1.8, 2.8, 3.8, 4.8, 5.8), n = rep(1, 5))),
    lapply(1:60, function(i) {
      K <- sample(4:12, 1)
      m <- if (i %% 2) seq(0.1, by = 0.3, length.out = K) else
        as.double(sample(0:6, K, replace = TRUE))
      list(m = m + sample(c(0, 0.7, 1e3), 1), n = sample(1:3, K, TRUE))
    }))
  for (input in inputs) {
    m <- input$m
    n <- input$n
    fit <- kelto_stats(m, n, labels = seq_along(m))
    path <- fit$nodes
    up <- path$parent > 0L
    expect_true(all(path$start[up] <= path$start[path$parent[up]]))
    expect_false(is.unsorted(fit$lambda))
    if (length(unique(m)) > 1L) {
      tree <- as.hclust(fit)
      expect_false(is.unsorted(tree$height))
    }
    # At and just around every event the coefficients are the optimum's and
    # the counts those of the optimum's distinct values.
    ev <- fit$lambda[fit$lambda > 0]
    o <- order(m)
    # (the optimum's values are distinct to 10 digits at an event, where
    # the clusters that meet there are one)
    for (lambda in c(ev, ev * (1 - 1e-9), ev * (1 + 1e-9))) {
      truth <- default_solution(m[o], n[o], lambda)
      beta <- coef(fit, lambda)[o, 1]
      expect_lt(max(abs(beta - truth)), 1e-9 * max(1, abs(m)))
    }
    for (lambda in ev) {
      truth <- default_solution(m[o], n[o], lambda)
      expect_identical(unname(nclusters(fit, lambda)),
                       length(unique(signif(truth, 10))))
    }
  }
})

test_that("the event table, print, the tree and the coefficients agree", {
  # Under t-test weights a cluster may split; whatever the path does, the
  # counts, the printed range and the last level tell one story.
  for (seed in 1:30) {
    set.seed(seed)
    K <- 12
    fit <- kelto_stats(round(rnorm(K, sd = 2), 2), sample(2:30, K, TRUE),
                       rchisq(K, 4), labels = LETTERS[1:K],
                       weights = "ttest")
    last <- max(fit$lambda)
    final <- utils::tail(fit$path$nclusters, 1)
    expect_identical(unname(nclusters(fit, c(last, 10 * last))),
                     c(final, final), label = paste("seed", seed))
    expect_identical(fit$nclusters[-1], fit$path$nclusters)
    printed <- capture.output(print(fit))
    expect_identical(any(grepl("no further fusion", printed)), final > 1L,
                     label = paste("seed", seed))
    if (final == 1L) {
      beta <- coef(fit, 10 * last)
      expect_lt(max(abs(beta - weighted.mean(fit$groups$mean,
                                             fit$groups$size))), 1e-9)
      if (sum(fit$path$splits) == 0L) expect_s3_class(as.hclust(fit), "hclust")
    }
  }
})

test_that("blocks that no weight joins are reported at their own events", {
  labels <- c("a", "b", "c", "d", "e")
  W <- matrix(0, 5, 5, dimnames = list(labels, labels))
  W[1:2, 1:2] <- 1
  W[3:5, 3:5] <- 2
  diag(W) <- 0
  fit <- kelto_stats(c(1, 2, 10, 11, 13), rep(2, 5), labels = labels,
                     weights = "personal", W = W)
  expect_identical(fit$path$nclusters, c(4L, 3L, 2L))
  fmt <- function(l) format(l, digits = 4)
  expect_output(print(fit), sprintf(
    "Clusters: 5 for lambda < %s, 2 for lambda >= %s (no further fusion)",
    fmt(fit$path$lambda[1]), fmt(max(fit$path$lambda))), fixed = TRUE)
  beta <- coef(fit, 100 * max(fit$lambda))
  expect_equal(unname(beta[, 1]), c(1.5, 1.5, 34 / 3, 34 / 3, 34 / 3))
})
