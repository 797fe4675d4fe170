# Inputs and checks for the question of which weights let a fused cluster
# split (doc/splits.md). Also sourced by bench/splits_proof.R.

# Means built to tear clusters apart: a light clump beside a heavy group, two
# far clumps of mixed sizes, equally spaced integers, ties (prefused at level
# 0), gaps spread over orders of magnitude. Means lie in [0, 1], so that the
# scheme's gamma sets gamma * distance (squared distance for "gaussian") over
# the whole range: from nearly the size products to nearly a chain of
# neighbours.
adversarial_means <- function(kind, K) {
  m <- switch(kind,
    heavy = c(runif(K - 2, 0, 0.2), 0.25, 1),
    clumps = c(runif(K %/% 2, 0, 0.1), runif(K - K %/% 2, 0.9, 1)),
    grid = seq_len(K) - 1,
    ties = round(runif(K), 1),
    spread = cumsum(c(0, exp(rnorm(K - 1, sd = 2)))))
  m <- sort(m)
  (m - min(m)) / (max(m) - min(m))
}

adversarial_sizes <- function(kind, K) {
  switch(kind,
    heavy = c(rep(1L, K - 2), 500L, 1L)[sample(c(seq_len(K - 2), K - 1, K))],
    grid = rep(1L, K),
    sample(c(1L, 1L, 2L, 3L, 20L, 400L), K, replace = TRUE))
}

# A matrix of the form n_k n_l g_kl, g falling off away from the diagonal
# but no function of the distance between the means.
robinson_matrix <- function(n) {
  K <- length(n)
  g <- matrix(0, K, K)
  for (k in K:1) for (l in seq_len(K)[seq_len(K) > k]) {
    g[k, l] <- runif(1) * min(c(1, g[k, l - 1][l - 1 > k],
                                g[k + 1, l][k + 1 < l]))
  }
  (g + t(g)) * outer(n, n)
}

# Levels inside every stretch between consecutive events of a fusion tree,
# halfway and just before the next event (where a cluster about to fuse is
# furthest from the level at which it formed, so that a split, if any, has
# happened), and one level beyond the root.
tree_levels <- function(res) {
  ev <- sort(unique(res$lambda[is.finite(res$lambda)]))
  ev <- ev[c(TRUE, diff(ev) > 1e-9 * ev[-1])]
  inside <- if (length(ev) > 1) {
    lo <- head(ev, -1)
    gap <- diff(ev)
    c(lo + 0.5 * gap, lo + 0.999 * gap)
  }
  sort(unique(c(inside, 1.5 * max(ev) + 1e-3)), decreasing = TRUE)
}

# The fusion tree's coefficients at `levels` (one column per level).
tree_betas <- function(m, n, scheme, gamma, levels, v = 0, W = matrix(0)) {
  opts <- ns_opts(weights = scheme, gamma = gamma, W = W, lambdalist = levels)
  pred <- ns_fit(m, n, opts, variances = v)$pred
  vapply(levels, function(lambda) pred_beta(pred, lambda, length(m)),
         numeric(length(m)))
}

# The largest violation of the optimality conditions by the fusion tree at
# the levels of tree_levels(), relative to the size of the terms that
# balance there.
tree_violation <- function(m, n, scheme, gamma, v = NULL, W = matrix(0)) {
  opts <- ns_opts(weights = scheme, gamma = gamma, W = W)
  res <- ns_fit(m, n, opts, variances = v %||% 0)$res
  levels <- tree_levels(res)
  beta <- tree_betas(m, n, scheme, gamma, levels, v %||% 0, W)
  W <- scheme_weights(scheme, m, n, v = v, gamma = gamma, W = W)
  worst <- 0
  for (i in seq_along(levels)) {
    scale <- max(n * abs(m - weighted.mean(m, n))) +
      levels[i] * max(rowSums(W))
    worst <- max(worst,
                 fusion_kkt(m, n, W, levels[i], beta[, i]) / scale)
  }
  worst
}

# Level at which the lowest pair {1, 2}, once fused and while every other
# group lies above it, must split: beyond it no subgradient of the pair
# balances group 1, pulled up per unit by sum_l w_1l / n_1, against group 2,
# pulled up by sum_l w_2l / n_2 (the optimality condition of the pair,
# solved for lambda). NA when the pair holds at every level.
lower_pair_split <- function(m, n, W) {
  up <- seq_along(m)[-(1:2)]
  rate <- sum(W[1, up]) / n[1] - sum(W[2, up]) / n[2] -
    W[1, 2] * (1 / n[1] + 1 / n[2])
  if (rate > 0) (m[2] - m[1]) / rate else NA_real_
}

# Levels at which the general path splits a cluster, read from its verbose
# console text (six digits).
split_levels <- function(m, v, n, opts) {
  opts$verbose <- TRUE
  txt <- capture.output(with_split(m, v, n, opts))
  hits <- regmatches(txt, regexpr("Splitting at [-0-9.e+]*[0-9]", txt))
  as.numeric(sub("Splitting at ", "", hits))
}
