# The optimality certificate: its value against the definition, enumerated
# outright, and against paths known to be right or wrong.

# The largest |pull on S| - (what the pairs leaving S can carry) over the
# subsets S of every cluster (groups with equal coefficients), relative to
# the data's scale. `w` is the full symmetric weight matrix.
enumerated_violation <- function(m, n, w, lambda, beta) {
  diag(w) <- 0
  worst <- 0
  for (b in unique(beta)) {
    inside <- which(beta == b)
    outside <- which(beta != b)
    pull <- n[inside] * (m[inside] - b) -
      lambda * as.vector(w[inside, outside, drop = FALSE] %*%
                           sign(b - beta[outside]))
    nc <- length(inside)
    S <- outer(0:(2^nc - 1), 0:(nc - 1), function(a, j) (a %/% 2^j) %% 2)
    cut <- lambda * rowSums((S %*% w[inside, inside, drop = FALSE]) * (1 - S))
    worst <- max(worst, abs(S %*% pull) - cut)
  }
  mean_all <- sum(n * m) / sum(n)
  worst / (max(n * abs(m - mean_all)) + lambda * max(rowSums(w)))
}

test_that("the certificate is the largest violation over the subsets of every cluster", {
  set.seed(11)
  cases <- list(
    list(weights = "naivettest", K = 6),
    list(weights = "personal", K = 7),
    list(weights = "gaussian", K = 6)
  )
  for (cs in cases) {
    K <- cs$K
    means <- stats::setNames(sort(round(stats::rnorm(K, sd = 2), 2)), letters[1:K])
    sizes <- sample(1:6, K, TRUE)
    W <- NULL
    if (cs$weights == "personal") {
      W <- matrix(round(stats::runif(K * K), 2), K, dimnames = list(letters[1:K], letters[1:K]))
      W <- W + t(W)
      diag(W) <- 0
    }
    # The "default" path, certified against another scheme's problem: a
    # wrong path with clusters of every size.
    fit <- kelto_stats(means, sizes)
    fit$settings$weights <- cs$weights
    fit$settings$gamma <- 0.3
    fit$settings$W <- W
    w <- switch(cs$weights,
                naivettest = 1 / sqrt(outer(1 / sizes, 1 / sizes, "+")),
                personal = unname(W),
                gaussian = distance_weights(unname(means), sizes, "gaussian", 0.3))
    levels <- sort(c(fit$lambda, fit$lambda[-1] * 0.7, max(fit$lambda) * 1.5))
    beta <- coef(fit, levels)
    want <- vapply(seq_along(levels), function(j) {
      enumerated_violation(unname(means), sizes, w, levels[j], unname(beta[, j]))
    }, 0)
    expect_gt(max(want), 1e-3)
    expect_equal(kkt(fit, levels), want, tolerance = 1e-9, label = cs$weights)
    expect_identical(kkt(fit, rev(levels)), rev(kkt(fit, levels)))
  }
})

# The maximum flow from the groups with a surplus to those with a deficit
# over the pairs of W at level lambda (capacity lambda W either way), by
# linear programming: pair flows x+ - x-, sent a_k, received b_k.
lp_max_flow <- function(supply, W, lambda) {
  K <- length(supply)
  pairs <- which(upper.tri(W) & W > 0, arr.ind = TRUE)
  P <- nrow(pairs)
  nv <- 2 * P + 2 * K
  A <- matrix(0, K, nv)
  for (e in seq_len(P)) {
    A[pairs[e, 1], c(e, P + e)] <- c(-1, 1)
    A[pairs[e, 2], c(e, P + e)] <- c(1, -1)
  }
  A[cbind(1:K, 2 * P + 1:K)] <- 1
  A[cbind(1:K, 2 * P + K + 1:K)] <- -1
  upper <- c(rep(lambda * W[pairs], 2), pmax(supply, 0), pmax(-supply, 0))
  sol <- lpSolve::lp("max", c(rep(0, 2 * P), rep(1, K), rep(0, K)),
                     rbind(A, diag(nv)), c(rep("=", K), rep("<=", nv)),
                     c(rep(0, K), upper))
  sol$objval
}

test_that("the certificate's flows on large clusters are maximum flows", {
  skip_if_not_installed("lpSolve")
  # Beyond its last event the tree is one cluster at the mean, pulled by
  # n_k (m_k - mean); certified against a sparse W the pulls pass only part
  # of the way, over paths of several pairs: the violation is what the
  # largest flow leaves unpassed.
  set.seed(5)
  for (K in c(30, 60)) {
    means <- stats::setNames(sort(stats::rnorm(K)), paste0("g", seq_len(K)))
    sizes <- sample(1:9, K, TRUE)
    fit <- kelto_stats(means, sizes, split = FALSE)
    top <- max(fit$lambda)
    beta <- sum(sizes * means) / sum(sizes)
    supply <- sizes * (unname(means) - beta)
    scale <- max(abs(supply))
    # Weights that pass everything from a few times the last event on.
    W <- matrix(stats::runif(K * K) * (stats::runif(K * K) < 0.12), K)
    W <- W + t(W)
    diag(W) <- 0
    W <- W * scale / (top * max(rowSums(W)))
    dimnames(W) <- list(names(means), names(means))
    fit$settings$weights <- "personal"
    fit$settings$W <- W
    for (lambda in top * c(1.2, 3, 10, 30)) {
      want <- (sum(pmax(supply, 0)) - lp_max_flow(supply, unname(W), lambda)) /
        (scale + lambda * max(rowSums(W)))
      expect_equal(kkt(fit, lambda), want, tolerance = 1e-7,
                   label = sprintf("K = %d, lambda = %g", K, lambda))
    }
  }
})

test_that("an exact path passes, a tree where clusters split fails", {
  # a and b fuse early; the pull of c and d on b tears them apart again.
  means <- c(a = 0.5, b = 1, c = 7, d = 10)
  sizes <- c(1, 8, 4, 4)
  general <- kelto_stats(means, sizes, weights = "naivettest")
  tree <- kelto_stats(means, sizes, weights = "naivettest", split = FALSE)
  levels <- seq(0, 10, by = 0.05)
  expect_lt(max(kkt(general, levels)), 1e-12)
  expect_gt(max(kkt(tree, levels)), 0.01)

  # Over the whole path the largest violation lies at a node's end, start
  # or limit, and no level of a fine grid does worse.
  for (fit in list(general, tree)) {
    problem <- kelto:::sortedProblem(fit$groups, NULL)
    whole <- kelto:::certifyPath(fit$nodes, problem, fit$settings)
    expect_gte(whole$violation, max(kkt(fit, levels)) - 1e-12)
    if (whole$violation > 1e-12) {
      expect_equal(kkt(fit, whole$level), whole$violation)
    }
  }
})

test_that("a wrong coefficient anywhere between events is caught", {
  # The path of the no-split tree with one slope bent a little: the
  # violation grows along the node's life and is largest at its end.
  fit <- kelto(weight ~ feed, data = chickwts)
  problem <- kelto:::sortedProblem(fit$groups, NULL)
  path <- fit$nodes
  expect_lt(kelto:::certifyPath(path, problem, fit$settings)$violation, 1e-12)
  inner <- which(path$size > 1L & path$parent > 0L)[1]
  path$slope[inner] <- path$slope[inner] * (1 + 1e-6)
  bent <- kelto:::certifyPath(path, problem, fit$settings)
  expect_gt(bent$violation, 1e-10)
  expect_identical(bent$node, inner)

  # A fused cluster that starts off its parts' level and comes back to the
  # right line by its end: its parts' flows and its end pass, its start
  # does not.
  path <- fit$nodes
  fused <- which(path$size > 2L & path$parent > 0L &
                   tabulate(path$parent, length(path$size)) == 2L)[1]
  end <- path$start[path$parent[fused]]
  jump <- 1e-6 * diff(range(fit$groups$mean))
  path$beta[fused] <- path$beta[fused] + jump
  path$slope[fused] <- path$slope[fused] - jump / (end - path$start[fused])
  jumped <- kelto:::certifyPath(path, problem, fit$settings)
  expect_identical(jumped$node, fused)
  expect_identical(jumped$level, path$start[fused])
  moved <- fit
  moved$nodes <- path
  expect_equal(kkt(moved, c(path$start[fused], end)), c(jumped$violation, 0),
               tolerance = 1e-6)
  expect_gt(jumped$violation, 1e-7)
})

test_that("kkt checks its arguments", {
  fit <- kelto(weight ~ feed, data = chickwts)
  expect_error(kkt(list(), 1), "'fit' must be a fit")
  expect_error(kkt(fit, -1), "'lambda' must be finite, non-negative")
})

test_that("fits with split checks come back certified at scale", {
  set.seed(3)
  K <- 150
  means <- stats::setNames(stats::rnorm(K), paste0("g", seq_len(K)))
  sizes <- sample(2:50, K, TRUE)
  variances <- stats::rchisq(K, 3)
  for (scheme in c("ttest", "welch")) {
    fit <- kelto_stats(means, sizes, variances = variances, weights = scheme)
    expect_gt(sum(fit$path$splits), 0L)
    levels <- stats::quantile(fit$lambda, seq(0, 1, length.out = 20))
    expect_lt(max(kkt(fit, levels)), 1e-10, label = scheme)
  }
})

test_that("the certificate reads distances in the fit's unit", {
  # By default gamma measures distances in units of the spread of the
  # means; a certificate on raw distances would find these fits wrong.
  set.seed(12)
  m <- rnorm(40, sd = 5)
  n <- sample(2:9, 40, TRUE)
  for (scheme in c("laplace", "gaussian", "adaptive")) {
    for (split in c(FALSE, TRUE)) {
      fit <- kelto_stats(m, n, weights = scheme, split = split)
      levels <- seq(0, 1.2 * max(fit$lambda), length.out = 15)
      expect_lt(max(kkt(fit, levels)), 1e-10,
                label = paste(scheme, if (split) "general" else "tree"))
    }
  }
})

test_that("clusters that pass each other between events do not pass the certificate", {
  # a climbs past b, which stays put, to meet c at level 1; the two meet b
  # at level 2. Read with the order the path's events give, b would feel a
  # from below all along, and the certificate would fall short of the
  # violation just after a passes it.
  fit <- kelto_stats(c(a = 0, b = 1, c = 2), c(1, 1, 1), weights = "naivettest",
                     split = FALSE)
  problem <- kelto:::sortedProblem(fit$groups, NULL)
  passing <- fit
  passing$nodes <- list(K = 3L, start = c(2, 1, 0, 0, 0), beta = c(1, 1.5, 0, 1, 2),
                        slope = c(0, -0.5, 1.5, 0, -0.5), parent = c(0L, 1L, 2L, 1L, 2L),
                        first = c(1L, 4L, 6L, 7L, 8L), size = c(3L, 2L, 1L, 1L, 1L),
                        kind = NULL, members = c(1L, 2L, 3L, 1L, 3L, 1L, 2L, 3L))
  whole <- kelto:::certifyPath(passing$nodes, problem, fit$settings)
  grid <- kkt(passing, seq(0, 3, by = 0.01))
  expect_gt(max(grid), 0.5)
  expect_gte(whole$violation, max(grid) * (1 - 1e-12))
})

test_that("clusters checked after an early pass are certified from their true sides", {
  # a passes b before it meets c at level 1, so the clusters' order fails
  # from the start; from level 1.2 on (d meets e) it holds again. DEF, made
  # at 3 of DE and f, stays at 11.6 instead of moving: its violation, far
  # above the early one, rests on the pulls of a, b and c from below.
  fit <- kelto_stats(c(a = 0, b = 1, c = 2, d = 10, e = 11, f = 12), rep(1, 6),
                     weights = "naivettest", split = FALSE)
  problem <- kelto:::sortedProblem(fit$groups, NULL)
  # ALL, ABC, DEF, AC, DE, then the leaves a to f.
  path <- fit
  path$nodes <- list(K = 6L, start = c(4, 2, 3, 1, 1.2, 0, 0, 0, 0, 0, 0),
                     beta = c(6, 1, 11.6, 1.5, 11, 0, 1, 2, 10, 11, 12),
                     slope = c(0, 0, 0, -0.5, 0.3, 1.5, 0, -0.5, 1 / 1.2, 0, 0),
                     parent = c(0L, 1L, 1L, 2L, 3L, 4L, 2L, 4L, 5L, 5L, 3L),
                     first = c(1L, 7L, 10L, 13L, 15L, 17:22),
                     size = c(6L, 3L, 3L, 2L, 2L, rep(1L, 6)), kind = NULL,
                     members = c(1:6, 1:3, 4:6, 1L, 3L, 4:5, 1:6))
  whole <- kelto:::certifyPath(path$nodes, problem, fit$settings)
  grid <- kkt(path, seq(0, 3.99, by = 0.01))
  expect_gt(max(grid), 3 * max(grid[seq(0, 3.99, by = 0.01) < 1]))
  expect_identical(whole$node, 3L)
  expect_gte(whole$violation, max(grid) * (1 - 1e-12))
  expect_equal(whole$violation, kkt(path, 4 - 1e-9), tolerance = 1e-6)
})

# 120 groups under "ttest", with splits, for the certificate's checks.
ttest_fit <- function() {
  set.seed(8)
  K <- 120
  means <- stats::setNames(stats::rnorm(K), paste0("g", seq_len(K)))
  kelto_stats(means, sample(2:30, K, TRUE), variances = stats::rchisq(K, 3),
              weights = "ttest")
}

test_that("the certificate of a whole path is the same at any number of threads", {
  fit <- ttest_fit()
  problem <- kelto:::sortedProblem(fit$groups, NULL)
  certify <- function(threads) {
    settings <- fit$settings
    settings$threads <- threads
    kelto:::certifyPath(fit$nodes, problem, settings)
  }
  one <- certify(1L)
  expect_gt(one$checks, 2 * nrow(fit$groups))
  for (threads in c(2L, 3L, 8L)) expect_identical(certify(threads), one)
  # A path bent at one node fails at that node, at any number of threads:
  # a small cluster, and the largest fused one short of the last, whose
  # flows come from its parts'. No level of a fine grid does worse.
  nodes <- fit$nodes
  parts <- tabulate(nodes$parent, length(nodes$size))
  inner <- which(nodes$size > 2L & nodes$parent > 0L)[1]
  fused <- which(parts == 2L & nodes$parent > 0L)
  largest <- fused[which.max(nodes$size[fused])]
  # Bent one way its line passes the cluster it meets at its end, the other
  # way it stops short, and the clusters keep their order.
  for (node in c(inner, largest)) for (bend in c(1 + 1e-6, 1 - 1e-6)) {
    bent <- fit
    bent$nodes$slope[node] <- bent$nodes$slope[node] * bend
    settings <- fit$settings
    settings$threads <- 1L
    got <- kelto:::certifyPath(bent$nodes, problem, settings)
    expect_gt(got$violation, 1e-10)
    expect_identical(got$node, node)
    settings$threads <- 4L
    expect_identical(kelto:::certifyPath(bent$nodes, problem, settings), got)
    end <- nodes$start[nodes$parent[node]]
    grid <- seq(nodes$start[node], end, length.out = 9)
    expect_lte(max(kkt(bent, grid)), got$violation * (1 + 1e-9))
  }
})

test_that("violations too small for a flow of the cluster's own are never understated", {
  # Below 1e-10 of the scale the flows carried from a fused cluster's parts
  # stand as its witness: the figure is then a bound, still never below the
  # violation. The largest fused cluster bent by 1e-9 misses by about 4e-11.
  fit <- ttest_fit()
  problem <- kelto:::sortedProblem(fit$groups, NULL)
  nodes <- fit$nodes
  fused <- which(tabulate(nodes$parent, length(nodes$size)) == 2L & nodes$parent > 0L)
  largest <- fused[which.max(nodes$size[fused])]
  end <- nodes$start[nodes$parent[largest]]
  for (bend in c(1 + 1e-9, 1 - 1e-9)) {
    bent <- fit
    bent$nodes$slope[largest] <- nodes$slope[largest] * bend
    got <- kelto:::certifyPath(bent$nodes, problem, fit$settings)
    grid <- kkt(bent, seq(nodes$start[largest], end, length.out = 17))
    expect_gt(max(grid), 1e-12)
    expect_lt(got$violation, 1e-10)
    expect_gte(got$violation, max(grid) * (1 - 1e-9))
  }
})

test_that("a user's matrix of the weights of a scheme certifies as the scheme does", {
  # The certificate reads a checked "personal" W in place, and builds the
  # weights of the other schemes: the same numbers give the same bits.
  fit <- ttest_fit()
  K <- nrow(fit$groups)
  problem <- kelto:::sortedProblem(fit$groups, NULL)
  W <- matrix(0, K, K)
  W[problem$order, problem$order] <- kelto:::pairWeights(problem, "ttest", 0, NULL)
  own <- kelto_stats(stats::setNames(fit$groups$mean, fit$groups$label),
                     fit$groups$size, variances = fit$groups$variance,
                     weights = "personal", W = W)
  expect_identical(own$nodes$beta, fit$nodes$beta)
  levels <- c(fit$lambda, fit$lambda[-1] - diff(fit$lambda) / 2)
  expect_identical(kkt(own, levels), kkt(fit, levels))
  expect_identical(
    kelto:::certifyPath(own$nodes, kelto:::sortedProblem(own$groups, own$settings$W),
                        own$settings),
    kelto:::certifyPath(fit$nodes, problem, fit$settings))
})
