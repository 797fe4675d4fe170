# Fitting from observations, from group summaries, and the argument checks.

test_that("the fitted coefficients solve the fused problem at every level", {
  fit <- kelto(weight ~ feed, data = chickwts)
  n <- fit$groups$size
  m <- fit$groups$mean
  expect_equal(m, as.vector(tapply(chickwts$weight, chickwts$feed,
                                         mean)))
  levels <- c(0, 0.1, fit$lambda, 0.9, 1.2, 3)
  beta <- coef(fit, lambda = levels)
  for (j in seq_along(levels)) {
    viol <- fusion_kkt(m, n, default_weights(n), levels[j], beta[, j])
    expect_lt(viol, 1e-8 * sum(n)^2)
  }
  # Beyond the last fusion every group has the grand mean.
  expect_equal(unname(beta[, length(levels)]),
               rep(mean(chickwts$weight), 6), tolerance = 1e-12)
})

test_that("formula, default and summary forms give the same fit", {
  d <- small_data()
  a <- kelto(y ~ g, data = d)
  b <- kelto(d$y, d$g)
  s <- kelto_stats(tapply(d$y, d$g, mean), tapply(d$y, d$g, length))
  expect_identical(coef(a), coef(b))
  expect_equal(coef(a), coef(s), tolerance = 1e-14)
  expect_identical(rownames(coef(a)), levels(d$g))
  expect_identical(a$lambda, b$lambda)
})

test_that("labels survive any order of the observations and the groups", {
  d <- small_data()
  ref <- coef(kelto(y ~ g, data = d), lambda = c(0, 0.05, 0.2, 1))
  set.seed(3)
  for (i in 1:4) {
    p <- d[sample(nrow(d)), ]
    p$g <- factor(as.character(p$g), levels = sample(levels(d$g)))
    got <- coef(kelto(y ~ g, data = p), lambda = c(0, 0.05, 0.2, 1))
    expect_identical(got[rownames(ref), ], ref)
  }
})

test_that("tied group means fuse at level 0 whatever their order", {
  means <- c(p = 2, q = 1, r = 2, s = 5)
  sizes <- c(3, 2, 4, 1)
  fit <- kelto_stats(means, sizes)
  rev <- kelto_stats(means[4:1], sizes[4:1])
  b0 <- coef(fit, lambda = 0)
  expect_identical(clusters(fit, 0)[["p", 1]], clusters(fit, 0)[["r", 1]])
  expect_equal(coef(rev, c(0, 0.3, 2))[names(means), ],
               coef(fit, c(0, 0.3, 2)), tolerance = 1e-12)
  expect_equal(unname(b0[, 1]), unname(means))
  lam <- 0.3
  viol <- fusion_kkt(means, sizes, default_weights(sizes), lam,
                     coef(fit, lam)[, 1])
  expect_lt(viol, 1e-9)
})

test_that("a named weight matrix is matched to the labels in any order", {
  d <- small_data()
  K <- nlevels(d$g)
  W <- matrix(c(0, 1, 3, 0.5,
                1, 0, 2, 1,
                3, 2, 0, 4,
                0.5, 1, 4, 0), K, K, dimnames = list(levels(d$g),
                                                      levels(d$g)))
  p <- c(3, 1, 4, 2)
  fit <- kelto(y ~ g, data = d, weights = "personal", W = W, split = FALSE)
  shuffled <- kelto(y ~ g, data = d, weights = "personal", W = W[p, p],
                    split = FALSE)
  unnamed <- kelto(y ~ g, data = d, weights = "personal", W = unname(W),
                   split = FALSE)
  expect_identical(coef(shuffled, c(0, 0.1, 1)), coef(fit, c(0, 0.1, 1)))
  expect_identical(coef(unnamed, c(0, 0.1, 1)), coef(fit, c(0, 0.1, 1)))
})

test_that("bad arguments stop with a message that names them", {
  d <- small_data()
  W2 <- matrix(1, 2, 2)
  Wasym <- matrix(c(0, 1, 2, 0), 2, 2)
  cases <- list(
    list(quote(kelto(c(1, NA, 3), c("a", "b", "b"))), "response.*missing"),
    list(quote(kelto(c(1, 2, 3), c("a", NA, "b"))), "'group'.*missing"),
    list(quote(kelto(c(1, Inf), c("a", "b"))), "response.*infinite"),
    list(quote(kelto(c(1, 2), c("a", "b", "c"))), "'group'"),
    list(quote(kelto(numeric(0), character(0))), "at least one"),
    list(quote(kelto(c("x", "y"), c("a", "b"))), "numeric"),
    list(quote(kelto(y ~ g, data = transform(d, y = replace(y, 2, NA)),
                     na.action = na.fail)),
         "missing values"),
    list(quote(kelto(y ~ g + y, data = d)), "'formula'"),
    list(quote(kelto(y ~ g, data = d, weights = "nonsense")), "'weights'"),
    list(quote(kelto(d$y, d$g, 5)), "'weights'"),
    list(quote(kelto(y ~ g, data = d, weights = "laplace", gamma = -1)),
         "'gamma'"),
    list(quote(kelto(y ~ g, data = d, gamma = c(1, 2))), "'gamma'"),
    list(quote(kelto(y ~ g, data = d, weights = "personal")), "'W'"),
    list(quote(kelto(y ~ g, data = d, weights = "personal", W = W2)),
         "'W' must be 4 x 4"),
    list(quote(kelto_stats(c(1, 2), c(1, 1), weights = "personal",
                           W = Wasym)), "'W' must be symmetric"),
    list(quote(kelto_stats(c(1, 2), c(1, 1), weights = "personal",
                           W = -W2)), "'W'.*non-negative"),
    list(quote(kelto_stats(c(1, 2), c(1, 1), weights = "personal",
                           W = `dimnames<-`(W2, list(c("1", "x"),
                                                     c("1", "x"))))),
         "names of 'W'"),
    list(quote(kelto_stats(c(1, 2), c(1.5, 2))), "'sizes'.*whole"),
    list(quote(kelto_stats(c(1, 2), c(0, 2))), "'sizes'"),
    list(quote(kelto_stats(c(1, 2), 3)), "'sizes'"),
    list(quote(kelto_stats(c(1, 2), c(1, NA))), "'sizes'.*whole"),
    list(quote(kelto_stats(1:2, c(2e9, 2e9))), "'sizes' add up"),
    list(quote(kelto_stats(c(1, NaN), c(0, 2))), "'means'.*finite"),
    list(quote(kelto_stats(factor(1:2), 1:2)), "'means'.*numeric"),
    list(quote(kelto_stats(c(1, NA), c(1, 2))), "'means'"),
    list(quote(kelto_stats(numeric(0), integer(0))), "'means'"),
    list(quote(kelto_stats(c(1, 2), c(2, 2), weights = "welch")),
         "'variances'"),
    list(quote(kelto_stats(c(1, 2), c(2, 2), c(1, -1), weights = "ttest")),
         "'variances'"),
    list(quote(kelto_stats(c(1, 2, 3), c(1, 1, 2), c(0, 0, 1),
                           weights = "ttest")), "\"ttest\""),
    list(quote(kelto_stats(c(1, 2), c(1, 1), labels = c("a", "a"))),
         "'labels'"),
    list(quote(kelto(y ~ g, data = d, split = NA)), "'split'"),
    list(quote(kelto(y ~ g, data = d, mxSplitSize = 0)), "'mxSplitSize'"),
    list(quote(kelto(y ~ g, data = d, epsilon = -1)), "'epsilon'"),
    list(quote(kelto(y ~ g, data = d, gama = 2)), "unknown argument: gama")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("every entry of 'W' off its diagonal is checked, at any place", {
  # 130 groups: the check goes in tiles of 64, so faults sit at the corners
  # and edges of tiles. The diagonal never enters, whatever it holds.
  K <- 130
  m <- seq_len(K) / K
  W <- matrix(1, K, K)
  diag(W) <- NA
  faults <- list(
    list(at = c(1, 130), value = 2, message = "symmetric"),
    list(at = c(130, 1), value = 0, message = "symmetric"),
    list(at = c(64, 65), value = 2, message = "symmetric"),
    list(at = c(129, 65), value = 2, message = "symmetric"),
    list(at = c(65, 64), value = NaN, message = "finite, non-negative"),
    list(at = c(130, 129), value = Inf, message = "finite, non-negative"),
    list(at = c(2, 1), value = -1, message = "finite, non-negative"))
  for (f in faults) {
    bad <- W
    bad[f$at[1], f$at[2]] <- f$value
    expect_error(kelto_stats(m, rep(1, K), weights = "personal", W = bad,
                             split = FALSE),
                 f$message, class = "kelto_error",
                 label = paste(f$at, collapse = ","))
  }
  # A negative weight is named before an asymmetry found earlier.
  bad <- W
  bad[3, 100] <- 2
  bad[120, 5] <- -1
  expect_error(kelto_stats(m, rep(1, K), weights = "personal", W = bad,
                           split = FALSE), "non-negative")
  zero <- W
  diag(zero) <- 0
  storage.mode(zero) <- "integer"
  expect_equal(coef(kelto_stats(m, rep(1, K), weights = "personal", W = W,
                                split = FALSE), 0.01),
               coef(kelto_stats(m, rep(1, K), weights = "personal", W = zero,
                                split = FALSE), 0.01))
})

test_that("one group gives a flat path at its mean", {
  fit <- kelto_stats(c(only = 4.5), 7)
  expect_identical(unname(coef(fit, c(0, 10))), matrix(4.5, 1, 2))
  expect_identical(fit$lambda, 0)
  expect_output(print(fit), "single group")
})

test_that("a tight tolerance is widened a bounded number of times", {
  splitFailure <- structure(
    class = c("kelto_split_failure", "kelto_error", "error", "condition"),
    list(message = "A splitting group is empty.", call = NULL))
  calls <- numeric(0)
  run <- function(eps) {
    calls <<- c(calls, eps)
    if (eps < 1e-8) stop(splitFailure)
    "done"
  }
  msgs <- capture_messages(out <- kelto:::retryTolerance(run, 1e-10))
  expect_length(msgs, 1L)
  expect_match(msgs, "retrying with epsilon")
  expect_identical(c(out), "done")
  expect_equal(calls, c(1e-10, 1e-8))
  expect_equal(attr(out, "epsilon"), 1e-8)
  never <- function(eps) stop(splitFailure)
  expect_error(suppressMessages(kelto:::retryTolerance(never, 1e-6)),
               class = "kelto_split_failure")
  expect_error(suppressMessages(kelto:::retryTolerance(never, 1e-6)),
               "A splitting group is empty.*Try split = FALSE")
  other <- function(eps) stop("something else")
  expect_error(kelto:::retryTolerance(other, 1), "something else")
})

test_that("groups with equal means under adaptive weights act as one group", {
  # Their weight is infinite, so the path equals that of the merged group.
  means <- c(a = 1, b = 3, c = 3, d = 4.5, e = 7)
  sizes <- c(2, 1, 3, 2, 4)
  merged <- c(a = 1, bc = 3, d = 4.5, e = 7)
  msizes <- c(2, 4, 2, 4)
  for (split in c(TRUE, FALSE)) {
    fit <- kelto_stats(means, sizes, weights = "adaptive", gamma = 1.5,
                       distances = "raw", split = split)
    ref <- kelto_stats(merged, msizes, weights = "adaptive", gamma = 1.5,
                       distances = "raw", split = split)
    levels <- c(0, ref$lambda, 2 * max(ref$lambda)) * 1.01
    b <- coef(fit, levels)
    r <- coef(ref, levels)
    expect_equal(b[c("a", "b", "c", "d", "e"), ],
                 r[c("a", "bc", "bc", "d", "e"), ], tolerance = 1e-9,
                 ignore_attr = TRUE)
    expect_identical(unname(b["b", ]), unname(b["c", ]))
  }
})
