# The general path: splits at level 0, paths that end in several blocks,
# the shape of its tables, and the faults of its input.

# Coefficients at the probe levels of a path, checked against the optimality
# certificate of the fused problem; `w` holds the pair weights.
expect_exact_path <- function(m, v, n, opts, w) {
  K <- length(m)
  r <- with_split(m, v, n, opts)
  opts$lambdalist <- probe_levels(r$res)
  r <- with_split(m, v, n, opts)
  for (l in opts$lambdalist) {
    b <- pred_beta_ws(r$pred, l, K)
    expect_equal(attr(b, "rows"), rep(1L, K))
    expect_lt(fusion_kkt(m, n, w, l, as.numeric(b)), 1e-10 * max(1, l * sum(w)))
  }
  invisible(r)
}

test_that("a cluster of equal means torn apart at level 0 gets finite slopes", {
  # Groups 2 and 3 share their mean; group 1 pulls group 3 down and group 4
  # pulls group 2 up, much harder than the pair 2-3 holds them together. The
  # source side (group 2) goes up although it comes first in the input.
  W <- matrix(0, 4, 4)
  W[1, 3] <- W[3, 1] <- 10
  W[2, 4] <- W[4, 2] <- 10
  W[2, 3] <- W[3, 2] <- 0.1
  m <- c(-1, 0, 0, 1)
  n <- c(1, 2, 3, 1)
  o <- ws_opts(4, "personal", 0, W)
  expect_equal(count_splits(m, rep(1, 4), n, o), 1)
  r <- expect_exact_path(m, rep(1, 4), n, o, W)

  # The two parts: (pull of the outside groups, the other part counted as
  # above the lower part and below the upper part) / size.
  parts <- r$res[r$res$lambda == 0 & r$res$slope %in% c(9.9 / 2, -9.9 / 3), ]
  expect_equal(sort(parts$class), c(2L, 3L))
  expect_equal(parts$slope[parts$class == 2], 9.9 / 2)
  expect_equal(parts$slope[parts$class == 3], -9.9 / 3)
  expect_true(all(is.finite(r$res$slope)))
})

test_that("level-0 splits of larger tied clusters stay exact", {
  cases <- list(
    # Three equal means, the middle one pulled away from the other two.
    list(m = c(-2, 0, 0, 0, 2), n = c(1, 2, 1, 3, 1),
         pairs = rbind(c(1, 3, 6), c(2, 4, 0.2), c(3, 5, 0.1), c(2, 3, 0.1),
                       c(3, 4, 0.1), c(4, 5, 5), c(1, 2, 0.3))),
    # Two tied blocks side by side, each splitting at once.
    list(m = c(0, 0, 1, 1), n = c(2, 1, 1, 2),
         pairs = rbind(c(1, 2, 0.1), c(3, 4, 0.1), c(2, 3, 0), c(1, 4, 4),
                       c(2, 4, 0.5), c(1, 3, 0.2)))
  )
  for (cs in cases) {
    K <- length(cs$m)
    W <- matrix(0, K, K)
    W[cs$pairs[, 1:2]] <- cs$pairs[, 3]
    W <- W + t(W)
    o <- ws_opts(K, "personal", 0, W)
    expect_gt(count_splits(cs$m, rep(1, K), cs$n, o), 0)
    r <- expect_exact_path(cs$m, rep(1, K), cs$n, o, W)
    expect_true(all(is.finite(r$res$slope)))
  }
})

test_that("clusters passing one point in turn do not meet again", {
  # Groups 2, 3 and 4 reach 0.2 together at level 1; each pair fuses and
  # splits there in turn until they leave in the order of their slopes.
  # Pairs that are already moving apart then "meet" a few ulps in the
  # past, and must not fuse again (which repeated the same swaps for ever).
  m <- c(-0.9, 0, 0.1, 0.4, 2.3)
  n <- c(3, 2, 3, 3, 2)
  W <- matrix(0, 5, 5)
  W[cbind(c(1, 1, 1, 2, 3, 4), c(2, 4, 5, 5, 5, 5))] <- c(0.9, 0.9, 0.6, 1.3, 0.3, 0.3)
  W <- W + t(W)
  for (eps in c(1e-10, 1e-8)) {
    o <- ws_opts(5, "personal", 0, W, epsilon = eps)
    expect_gte(count_splits(m, rep(1, 5), n, o), 3)
    expect_exact_path(m, rep(1, 5), n, o, W)
  }
})

test_that("a path that ends in several blocks keeps every group", {
  # No weight joins {1, 2, 3} to {4, 5}, and {4, 5} fuses last: no event
  # ever joins the two blocks and the run ends with two clusters.
  W <- matrix(0, 5, 5)
  W[1:3, 1:3] <- 1
  W[4:5, 4:5] <- 0.01
  diag(W) <- 0
  m <- c(-1, 0, 0.5, 3, 4)
  n <- c(2, 1, 3, 1, 1)
  o <- ws_opts(5, "personal", 0, W)
  r <- expect_exact_path(m, rep(1, 5), n, o, W)
  # 5 leaves, fusions of 2 and 3 members in the first block, of 2 in the
  # second, every row written, the first block's final cluster first.
  expect_equal(nrow(r$res), 5 + 2 + 3 + 2)
  expect_equal(r$res$class[1:3], 1:3)
  expect_setequal(r$res$class[-(1:8)], 4:5)
  # Far beyond the last fusion each block sits at its weighted mean.
  o$lambdalist <- 100
  far <- with_split(m, rep(1, 5), n, o)$pred
  expect_equal(far$beta[order(far$class)],
               rep(c(weighted.mean(m[1:3], n[1:3]), 3.5), c(3, 2)))

  # With the upper block done first, the two blocks' parallel lines "meet"
  # at an infinite level: one more node, and the same path at every finite
  # level.
  W[4:5, 4:5] <- 2
  diag(W) <- 0
  o$W <- W
  r <- expect_exact_path(m, rep(1, 5), n, o, W)
  expect_equal(nrow(r$res), 5 + 2 + 3 + 2 + 5)
  expect_equal(r$res$lambda[1:5], rep(Inf, 5))
})

test_that("the path table lists each record once, final cluster first", {
  # A split path (one of the worked cases): every group appears once per
  # record that holds it, the final cluster's rows come first, and a split
  # cluster's rows are not repeated under its lower part.
  m <- c(-1.5, -0.8, -0.2, 1.6, 2.4, 2.5)
  n <- c(6, 5, 2, 5, 4, 3)
  W <- matrix(c(0, 1.76, 0.58, 0.25, 0.79, 1.48,
                1.76, 0, 0.52, 0.44, 0.81, 1.7,
                0.58, 0.52, 0, 1.21, 1.62, 1.8,
                0.25, 0.44, 1.21, 0, 0.17, 1,
                0.79, 0.81, 1.62, 0.17, 0, 1.39,
                1.48, 1.7, 1.8, 1, 1.39, 0), 6, 6)
  o <- ws_opts(6, "personal", 0, W)
  r <- with_split(m, rep(1, 6), n, o)$res
  expect_equal(count_splits(m, rep(1, 6), n, o), 1)
  expect_equal(r$class[1:6], 1:6)
  expect_equal(r$lambda[1:6], rep(max(r$lambda), 6))
  key <- paste(r$beta, r$lambda, r$slope)
  # Rows of one record are consecutive and in increasing class.
  runs <- rle(key)
  expect_equal(length(unique(key)), length(runs$lengths))
  starts <- cumsum(c(1, head(runs$lengths, -1)))
  for (i in seq_along(starts)) {
    expect_false(is.unsorted(r$class[starts[i] + seq_len(runs$lengths[i]) - 1],
                             strictly = TRUE))
  }
  # One leaf row per group, each at level 0 with its own mean.
  leaves <- r[r$lambda == 0, ]
  expect_equal(sort(leaves$class), 1:6)
  expect_equal(leaves$beta[order(leaves$class)], m)
})

test_that("one group, or none, gives the trivial path", {
  one <- with_split(2.5, 1, 3, ws_opts(1, "gaussian", lambdalist = c(1, 0)))
  expect_equal(one$res, data.frame(beta = 2.5, lambda = 0, slope = 0, class = 1L))
  expect_equal(one$pred$beta, c(2.5, 2.5))

  none <- with_split(numeric(0), numeric(0), numeric(0), ws_opts(0))
  expect_equal(nrow(none$res), 0)
  expect_named(none$res, c("beta", "lambda", "slope", "class"))
  expect_identical(none$pred, 0L)
  expect_equal(nrow(with_split(numeric(0), numeric(0), numeric(0),
                               ws_opts(0, lambdalist = 1))$pred), 0)
  expect_identical(split_cv(numeric(0), numeric(0), numeric(0), numeric(0),
                            numeric(0), ws_opts(0, lambdalist = c(0, 1))),
                   c(0, 0))
})

test_that("faulty input is an R error before any work", {
  m <- c(0, 1, 2)
  ok <- list(m = m, v = c(1, 1, 1), n = c(2, 2, 2), o = ws_opts(3, "gaussian"))
  cases <- list(
    list(o = ws_opts(3, "gauss"), msg = "unknown weight scheme \"gauss\""),
    list(n = c(2, 2), msg = "sizes has 2 values but there are 3 groups"),
    list(v = c(1, 1), o = ws_opts(3, "ttest"),
         msg = "variances has 2 values but there are 3 groups"),
    list(v = 1, o = ws_opts(3, "welch"), msg = "variances has 1 values"),
    list(o = ws_opts(3, "personal", W = diag(2)), msg = "W is 2 x 2"),
    list(n = c(2, NaN, 2), msg = "size 2 is not a finite number"),
    list(n = c(2, 2, Inf), msg = "size 3 is not a finite number"),
    list(n = c(2, 3e9, 2), msg = "size 2 is not a finite number"),
    list(n = c(2e9, 2e9, 1), msg = "add up to more than a 32-bit integer")
  )
  for (cs in cases) {
    a <- modifyList(ok, cs[names(cs) != "msg"])
    a$o$verbose <- TRUE
    out <- capture.output(err <- tryCatch(with_split(a$m, a$v, a$n, a$o),
                                          error = conditionMessage))
    expect_match(err, cs$msg, fixed = TRUE)
    expect_identical(out, character(0))
  }
  # Short variances are fine where the scheme never reads them.
  expect_silent(with_split(m, 1, c(2, 2, 2), ws_opts(3, "gaussian")))
  # A size of 2.9 weighs 2.9 in the slopes but counts as 2 observations in
  # the slope of a fusion.
  r <- with_split(c(0, 1), 1, c(2.9, 1), ws_opts(2, "default"))
  expect_identical(r$res$slope[1], (2 * 1 + 1 * -2.9) / 3)
})

test_that("a split whose sides disagree with the tolerance fails with its message", {
  # At "epsilon" 1e-10 a source arc ends a little short while the residual
  # search finds no side; a looser tolerance runs through.
  m <- c(-1.74, 1.2, 1.24)
  n <- c(2, 5, 2)
  o <- ws_opts(3, "adaptive", gamma = 4, lambdalist = c(1, 0.5, 0))
  o$verbose <- TRUE
  out <- capture.output(err <- tryCatch(with_split(m, c(1, 1, 1), n, o),
                                        error = conditionMessage))
  expect_identical(err, paste0("A splitting group is empty. There are ",
                               "approximation errors. \n Try to increase the ",
                               "epsilon tolerance parameter."))
  expect_match(tail(out, 1), "Splitting at", fixed = TRUE)
  out <- capture.output(
    expect_error(split_cv(m, c(1, 1, 1), n, m, n, o),
                 "A splitting group is empty", fixed = TRUE))
  o$epsilon <- 1e-8
  o$verbose <- FALSE
  expect_exact_path(m, c(1, 1, 1), n, o, scheme_weights("adaptive", m, n, gamma = 4))
})

test_that("a flow check among weights far below rounding ends", {
  # Gaussian weights of groups far apart are ~1e-231 here, and the last
  # fusion comes at a level near 1e232. Pushes of ~1e-50 next to source
  # arcs of ~1e-17 break the conservation of flow by rounding: excess is
  # stranded on a member with no residual way back to the source. A gap at
  # a label above the source's would move no node and relabels stop at 2N,
  # so the maximum flow must relabel instead of such a gap and leave a node
  # at 2N out of the queue, or it never ends.
  m <- c(-9.7, -1.7, -0.7, 3.3, 5.8)
  n <- c(2, 1, 1, 2, 2)
  r <- with_split(m, rep(1, 5), n, ws_opts(5, "gaussian", gamma = 8.3))
  expect_equal(nrow(r$res), 5 + 2 + 2 + 3 + 5)
  expect_true(all(is.finite(r$res$lambda)))
})

test_that("only clusters of at most mxSplitSize groups get a flow check", {
  # Under "default" weights no cluster splits, so every check answers at
  # once: one check per fused cluster of at most mxSplitSize groups, except
  # the final one, which is left alone in the list.
  set.seed(4)
  m <- sort(round(rnorm(9), 2))
  n <- sample(1:4, 9, replace = TRUE)
  res <- with_split(m, rep(1, 9), n, ws_opts(9, "default"))$res
  sizes <- rle(paste(res$beta, res$lambda, res$slope))$lengths
  fused <- sizes[res$lambda[cumsum(sizes)] > 0][-1]  # without the final cluster
  for (mx in c(1L, 2L, 4L, 9L)) {
    o <- ws_opts(9, "default", mxSplitSize = mx, verbose = TRUE)
    txt <- capture.output(with_split(m, rep(1, 9), n, o))
    expect_equal(sum(txt == "MxFlowCheck "), sum(fused <= mx))
    expect_equal(sum(txt == "Group will never split."), sum(fused <= mx))
  }
})

test_that("a split reached through shrinking flow-check steps stays exact", {
  # Group 1 meets the tied block {2, 3, 4} at 0.1478 and should leave it
  # upwards at 30/163 = 0.184049..., the block staying whole. The flow
  # checks of {1, 2, 3, 4} answer with ever shorter stretches (0.1754,
  # 0.1817, 0.1830, ...) that close in on 30/163 without reaching it, so
  # the split comes at a level a little short of it. The slope from the
  # part's coefficient, (coefficient - mean) / level, then misses the pull
  # on the block by ~1e-10 and its supplies would not add up to zero (its
  # first check reported an empty side at any "epsilon"); the parts take
  # the slope of the outside pull instead.
  m <- c(-1, 0, 0, 0, 1)
  n <- c(1, 1, 1, 1, 3)
  W <- matrix(0, 5, 5)
  W[cbind(c(1, 1, 1, 2, 2), c(3, 4, 5, 3, 4))] <- c(0.4, 0.1, 6.1, 2, 1.2)
  W <- W + t(W)
  expect_exact_path(m, rep(1, 5), n, ws_opts(5, "personal", 0, W), W)
})

test_that("flow checks that only creep forward end with the split failure", {
  # On this mixture under "naivettest" the checks of a large cluster keep
  # an arc going on and off its bound, moving the level by steps of the
  # order of epsilon: without a stop the run would practically never end.
  set.seed(1)
  K <- 120L
  m <- sort(c(rnorm(K / 2), rnorm(K / 2, 3)))
  n <- sample(2:20, K, TRUE)
  v <- rexp(K) + 0.5
  o <- ws_opts(K, "naivettest")
  expect_error(with_split(m, v, n, o),
               "A splitting group is empty. There are approximation errors. \n Try to increase the epsilon tolerance parameter.",
               fixed = TRUE)
})

# Random groups as users bring them: sizes 2 to 50, variances from a
# chi-square, a random symmetric "personal" W.
random_groups <- function(K, seed) {
  set.seed(seed)
  n <- as.double(sample(2:50, K, TRUE))
  m <- sort(stats::rnorm(K))
  v <- stats::rchisq(K, df = 3)
  W <- matrix(stats::runif(K * K), K)
  W <- (W + t(W)) / 2
  diag(W) <- 0
  list(m = m, n = n, v = v, W = W, K = K)
}

# The largest violation of the optimality conditions anywhere on the path of
# an engine result, relative to the data's scale.
certify_result <- function(g, r, scheme, gamma) {
  path <- kelto:::finishPath(kelto:::generalPath(r$res, r$nodes, g$K))$path
  W <- if (scheme == "personal") g$W
  kelto:::certifyPath(path, list(mean = g$m, size = g$n, variance = g$v, W = W),
                      list(weights = scheme, gamma = gamma, W = W))$violation
}

test_that("with a relative tolerance, split levels are found exactly", {
  # Without the key these fail: near a split the checks of the rates of the
  # tensions answer with ever shorter stretches that never reach the split
  # level ("ttest", "welch", "personal"), and under "gaussian" the absolute
  # epsilon is far below the rounding of flows of 10^5.
  cases <- list(
    list(scheme = "ttest", K = 30, seed = 1),
    list(scheme = "welch", K = 30, seed = 2),
    list(scheme = "personal", K = 50, seed = 2),
    list(scheme = "gaussian", K = 100, seed = 9)
  )
  for (cs in cases) {
    g <- random_groups(cs$K, cs$seed)
    o <- ws_opts(g$K, cs$scheme, 1, if (cs$scheme == "personal") g$W else matrix(0, 1, 1))
    o$nodes <- TRUE
    expect_error(with_split(g$m, g$v, g$n, o), class = "kelto_split_failure")
    o$tolerance <- 1e-10
    r <- with_split(g$m, g$v, g$n, o)
    expect_lt(certify_result(g, r, cs$scheme, 1), 1e-12, label = cs$scheme)
    if (cs$scheme != "gaussian") expect_gt(sum(r$nodes$kind == 2L), 0L)
  }
})

test_that("a net pull carried into a smaller cluster is no failed split", {
  # Under "welch" here a part of a split is torn apart again at once, its
  # two groups leaving with +-1.3e-8 of net pull (accepted to the tolerance
  # of the larger cluster it came from). The group with +1.3e-8 keeps it
  # through its fusions and splits until it fuses into a cluster whose
  # tolerance is below it: the flow then fills every deficit, leaves the net
  # pull, and the surplus side is the whole cluster (the check stopped with
  # "A splitting group is empty" at every tolerance). The sets are sought in
  # the cluster as its pulls balance it, and the path stays exact.
  g <- random_groups(500, 40)
  o <- ws_opts(g$K, "welch", 1, matrix(0, 1, 1))
  o$nodes <- TRUE
  o$tolerance <- 1e-10
  r <- with_split(g$m, g$v, g$n, o)
  expect_gt(sum(r$nodes$kind == 2L), 0L)
  expect_lt(certify_result(g, r, "welch", 1), 1e-9)
  # Through the R layer without a retry (a message) and certified.
  fit <- expect_silent(kelto_stats(g$m, g$n, g$v, weights = "welch", split = TRUE))
  expect_identical(fit$settings$epsilon, 1e-10)
  levels <- fit$lambda[round(seq(1, length(fit$lambda), length.out = 20))]
  expect_lt(max(kkt(fit, levels)), 1e-9)
})

test_that("the tolerance key leaves everything else as it was", {
  g <- random_groups(8, 1)
  o <- ws_opts(8, "naivettest")
  o$tolerance <- 0
  expect_error(with_split(g$m, g$v, g$n, o), "tolerance must be a number above 0")
  o$tolerance <- 1e-10
  o$lambdalist <- c(0, 0.5, 5)
  a <- with_split(g$m, g$v, g$n, o)
  expect_equal(split_cv(g$m, g$v, g$n, g$m, g$n, o)[1], 0)
  expect_named(a, c("res", "pred"))
})
