# Which weights let a fused cluster split again (doc/splits.md). Under
# weights n_k n_l g_kl with g falling off away from the diagonal in the order
# of the means (a Robinson matrix: "default"; "laplace", "gaussian" and
# "adaptive" with gamma >= 0; a "personal" matrix of that form) no cluster
# ever splits, so the fusion tree is the exact path. Elsewhere a group can be
# pulled per unit harder than a neighbour with a larger mean, and clusters
# split: the smallest such inputs are kept here, with the split level derived
# by hand, to show that the tree then fails.

test_that("the fusion tree solves the problem under Robinson size-product weights", {
  set.seed(515)
  cases <- expand.grid(
    scheme = c("laplace", "gaussian", "adaptive", "personal"),
    kind = c("heavy", "clumps", "grid", "ties", "spread"),
    strength = c(0.2, 3, 40), stringsAsFactors = FALSE)
  # Equal means under "adaptive" have infinite weights, which the tree does
  # not take (the R layer binds such groups first); under "personal" they
  # would need equal rows, which a random matrix does not have.
  cases <- cases[!(cases$scheme %in% c("adaptive", "personal") &
                     cases$kind == "ties"), ]
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], {
      K <- sample(5:9, 1)
      m <- adversarial_means(kind, K)
      n <- adversarial_sizes(kind, K)
      gamma <- switch(scheme,
        laplace = strength, gaussian = 10 * strength,
        adaptive = c(0.5, 1.5, 3)[match(strength, c(0.2, 3, 40))],
        personal = 0)
      W <- if (scheme == "personal") robinson_matrix(n) else matrix(0)
      expect_lt(tree_violation(m, n, scheme, gamma, W = W), 1e-9,
                label = sprintf("%s, %s, gamma %g", scheme, kind, gamma))
    })
  }
})

test_that("where a group is pulled harder per unit than its upper neighbour, clusters split and the tree is wrong", {
  e <- exp(1)
  W3 <- matrix(c(0, 1, 4, 1, 0, 1, 4, 1, 0), 3)
  case <- function(scheme, m, n, gamma = 0, v = rep(1, length(m)),
                   W = matrix(0, length(m), length(m)), split = NA) {
    list(scheme = scheme, m = m, n = n, gamma = gamma, v = v, W = W,
         split = split)
  }
  cases <- list(
    # The pair {1, 2} forms at 1 / (e^6 - e^4 + 2e^2) and holds only up to
    # 1 / (e^6 - e^4 - 2e^2): beyond it the far group 3 pulls the lower
    # member past the upper one. The tree keeps the pair until it meets
    # group 3.
    case(scheme = "laplace", gamma = -2, m = c(0, 1, 3), n = c(1, 1, 1),
         split = 1 / (e^6 - e^4 - 2 * e^2)),
    case(scheme = "gaussian", gamma = -0.5, m = c(0, 1, 3), n = c(1, 1, 1)),
    case(scheme = "adaptive", gamma = -2, m = c(0, 1, 4), n = c(1, 1, 3)),
    # The pair forms at 1 / (4 - 1 + 2) and splits at 1 / (4 - 1 - 2).
    case(scheme = "personal", m = c(0, 1, 10), n = c(1, 1, 1), W = W3,
         split = 1),
    # Products of per-group factors a_k a_l, with a not proportional to the
    # sizes: forms at 1 / (16 - 4 + 8), splits at 1 / (16 - 4 - 8).
    case(scheme = "personal", m = c(0, 1, 20), n = c(1, 1, 1),
         W = outer(c(4, 1, 4), c(4, 1, 4)), split = 1 / 4),
    # The small group 1 is pulled up by the two large ones with the weight
    # of a large pooled size: harder, per observation, than group 2.
    case(scheme = "ttest", m = c(0, 1, 4), n = c(2, 16, 16), v = c(1, 1, 4)),
    case(scheme = "welch", m = c(0, 1, 10), n = c(1, 16, 4),
         v = c(4, 4, 100)),
    case(scheme = "naivettest", m = c(2.8, 3.4, 5, 5.9), n = c(5, 40, 40, 40)))
  for (one in cases) {
    with(one, {
      K <- length(m)
      label <- scheme
      o <- ws_opts(K, scheme, gamma, W = W, epsilon = 1e-12)
      Wk <- scheme_weights(scheme, m, n, v = v, gamma = gamma, W = W)
      # The general path splits once, at the level where the lowest pair's
      # optimality condition fails. The verbose text locates the split (to
      # six decimals), the path table holds its level.
      at <- split_levels(m, v, as.double(n), o)
      expect_length(at, 1)
      levels <- sort(unique(with_split(m, v, as.double(n), o)$res$lambda))
      exact <- levels[which.min(abs(levels - at))]
      hand <- lower_pair_split(m, n, Wk)
      if (!is.na(split)) expect_equal(hand, split, tolerance = 1e-14)
      expect_equal(exact, hand, tolerance = 1e-12, label = label)
      lambda <- (exact + levels[levels > exact][1]) / 2
      # There the general path is the optimum (certificate and independent
      # solver) and the tree is not.
      o$lambdalist <- lambda
      general <- as.numeric(pred_beta_ws(with_split(m, v, as.double(n),
                                                    o)$pred, lambda, K))
      tree <- tree_betas(m, n, scheme, gamma, lambda, v, W)[, 1]
      truth <- fusion_solve(m, n, Wk, lambda)
      expect_lt(truth$kkt, 1e-10)
      expect_equal(general, truth$beta, tolerance = 1e-9, label = label)
      expect_lt(fusion_kkt(m, n, Wk, lambda, general), 1e-10)
      expect_gt(fusion_kkt(m, n, Wk, lambda, tree), 1e-3, label = label)
      expect_gt(fusion_objective(m, n, Wk, lambda, tree),
                fusion_objective(m, n, Wk, lambda, truth$beta) + 1e-6)
      # A split from the tree always puts a group above one with a larger
      # mean: upper parts of its clusters never pull away.
      expect_true(is.unsorted(truth$beta), label = label)
    })
  }
})
