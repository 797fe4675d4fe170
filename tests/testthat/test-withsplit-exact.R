# The path with splits must be the exact minimiser of the fused problem at
# every level, checked against the optimality certificate of the independent
# dual solver (helper-solver.R), on random small problems where clusters do
# split.

random_problem <- function(scheme, K) {
  m <- sort(round(rnorm(K, sd = 2), 1))
  # Ties, so that some clusters are prefused at level 0.
  if (K >= 4 && runif(1) < 0.4) m[3] <- m[2]
  n <- sample(if (scheme == "ttest") 2:6 else 1:6, K, replace = TRUE)
  v <- round(runif(K, 0.5, 3), 2)
  gamma <- switch(scheme, gaussian = runif(1, 0.3, 3),
                  adaptive = sample(c(1, 2), 1), laplace = runif(1, 0.3, 2), 0)
  W <- matrix(0, K, K)
  if (scheme == "personal") {
    p <- K * (K - 1) / 2
    W[upper.tri(W)] <- round(rexp(p) * rbinom(p, 1, 0.7), 2)
    W <- W + t(W)
  }
  # Equal means under "adaptive" give infinite weights.
  if (scheme == "adaptive") m <- m + seq_len(K) * 1e-3
  list(m = m, n = n, v = v, gamma = gamma, W = W,
       w = scheme_weights(scheme, m, n, v, gamma, W))
}

# The largest scaled violation of the optimality conditions over the probe
# levels of a path, and the number of its splits.
path_violation <- function(p, scheme) {
  K <- length(p$m)
  o <- ws_opts(K, scheme, p$gamma, p$W)
  # "epsilon" is absolute while the supplies are sums of weights; where the
  # default tolerance is too tight for the weights (the split then fails with
  # its message) give the run the tolerance it asks for.
  r <- NULL
  for (eps in 10^-(10:6)) {
    o$epsilon <- eps
    r <- tryCatch(with_split(p$m, p$v, p$n, o), error = function(e) NULL)
    if (!is.null(r)) break
  }
  expect_false(is.null(r))
  o$lambdalist <- probe_levels(r$res)
  r <- with_split(p$m, p$v, p$n, o)
  worst <- 0
  for (l in o$lambdalist) {
    b <- pred_beta_ws(r$pred, l, K)
    expect_equal(attr(b, "rows"), rep(1L, K))
    kkt <- fusion_kkt(p$m, p$n, p$w, l, as.numeric(b))
    worst <- max(worst, kkt / max(1, l * sum(p$w)))
  }
  list(worst = worst, splits = count_splits(p$m, p$v, p$n, o))
}

test_that("the path with splits solves the fused problem at every level", {
  set.seed(20251)
  schemes <- c("gaussian", "adaptive", "laplace", "naivettest", "ttest",
               "welch", "personal")
  splits <- setNames(integer(length(schemes)), schemes)
  for (scheme in schemes) {
    for (rep in 1:25) {
      p <- random_problem(scheme, sample(3:12, 1))
      out <- path_violation(p, scheme)
      expect_lt(out$worst, 1e-10)
      splits[scheme] <- splits[scheme] + out$splits
    }
  }
  # The certificate is only worth something where clusters did split.
  expect_gt(sum(splits), 50)
  expect_true(all(splits[c("naivettest", "ttest", "welch", "personal")] > 0))
})

test_that("the coefficients agree with the dual solver's solution", {
  set.seed(7)
  for (scheme in c("personal", "welch")) {
    p <- random_problem(scheme, 7)
    o <- ws_opts(7, scheme, p$gamma, p$W)
    r <- with_split(p$m, p$v, p$n, o)
    o$lambdalist <- probe_levels(r$res)
    r <- with_split(p$m, p$v, p$n, o)
    for (l in o$lambdalist) {
      ref <- fusion_solve(p$m, p$n, p$w, l)
      expect_lt(ref$kkt, 1e-8)
      expect_equal(as.numeric(pred_beta_ws(r$pred, l, 7)), ref$beta,
                   tolerance = 1e-7)
    }
  }
})

test_that("under \"default\" weights the path with splits is the no-split path", {
  set.seed(3)
  for (rep in 1:10) {
    K <- sample(2:12, 1)
    m <- sort(round(rnorm(K), 1))
    n <- sample(1:5, K, replace = TRUE)
    if (rep %% 3 == 0) n[] <- 1
    o <- ws_opts(K, "default", 0)
    r <- with_split(m, rep(1, K), n, o)
    lv <- probe_levels(r$res)
    o$lambdalist <- lv
    r <- with_split(m, rep(1, K), as.numeric(n), o)
    ns <- .Call("noSplit", m, rep(1, K), as.integer(n), o, PACKAGE = "kelto")
    for (l in lv) {
      rows <- ns$pred[ns$pred$lambda == l, ]
      b_ns <- rep(NA_real_, K)
      for (i in seq_len(nrow(rows))) b_ns[rows$idown[i]:rows$iup[i]] <- rows$beta[i]
      # Same formulas in the same order: the same bits.
      expect_identical(as.numeric(pred_beta_ws(r$pred, l, K)), b_ns)
    }
    expect_identical(sort(unique(r$res$lambda)), sort(unique(ns$res$lambda)))
  }
})
