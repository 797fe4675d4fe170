# The grouping of kelto_groups(): its mixture fit against the likelihood
# computed and maximised here, its answers on layouts with a known truth,
# and its errors.

# One-way data: K groups on the given levels, n observations each.
layout_data <- function(levels, n, sd, seed) {
  set.seed(seed)
  K <- length(levels)
  g <- factor(rep(sprintf("g%02d", seq_len(K)), n))
  list(y = levels[as.integer(g)] + stats::rnorm(length(g), sd = sd), g = g,
       truth = match(levels, sort(unique(levels))))
}

# The log-likelihood of the group means under atoms `mu`, shares `p` and
# variances `v`, written out.
mixture_loglik <- function(m, v, mu, p) {
  sum(log(vapply(seq_along(m), function(k) {
    sum(p * stats::dnorm(m[k], mu, sqrt(v[k])))
  }, numeric(1))))
}

test_that("EM ends at a stationary point of the mixture likelihood", {
  m <- c(-0.3, 0.1, 0.2, 1.9, 2.2, 2.4, 5.0, 5.3)
  n <- c(10, 5, 20, 10, 3, 10, 5, 10)
  within <- 7.5
  df <- 20
  for (estimate in c(FALSE, TRUE)) {
    noise <- list(variance = 1, within = within, df = df, estimate = estimate)
    fit <- kelto:::nativeMixture(m, n, c(0, 2, 5), noise, 5000L, 1e-15)
    v <- fit$noise / n
    # The likelihood of the means, and with a fitted noise that of the
    # observations about their group means too.
    expected <- mixture_loglik(m, v, fit$atoms, fit$shares)
    if (estimate) {
      expected <- expected - df / 2 * log(2 * pi * fit$noise) -
        within / (2 * fit$noise) - sum(log(n)) / 2
    }
    expect_equal(fit$logLik, expected, tolerance = 1e-12)
    # The fixed point: atoms are the size-weighted means of the groups under
    # their posterior memberships, shares the mean memberships, and the
    # fitted noise the mean square of all observations about their atoms.
    post <- outer(seq_along(m), seq_along(fit$atoms), function(k, j) {
      fit$shares[j] * stats::dnorm(m[k], fit$atoms[j], sqrt(v[k]))
    })
    post <- post / rowSums(post)
    expect_equal(fit$atoms, colSums(post * m * n) / colSums(post * n),
                 tolerance = 1e-9)
    expect_equal(fit$shares, colMeans(post), tolerance = 1e-9)
    expect_equal(fit$assignment, max.col(post, "first"))
    if (estimate) {
      spread <- sum(post * n * outer(m, fit$atoms, "-")^2)
      expect_equal(fit$noise, (within + spread) / (df + length(m)),
                   tolerance = 1e-9)
    } else {
      expect_identical(fit$noise, 1)
    }
  }
})

test_that("well-separated levels are recovered exactly, with refitted means", {
  cases <- list(
    list(levels = rep(c(0, 10, 20), each = 4), n = 5, sd = 1),
    list(levels = rep(c(-5, 5), c(9, 3)), n = 6, sd = 1),
    list(levels = c(rep(0, 12), 8), n = 4, sd = 1))
  for (i in seq_along(cases)) {
    d <- do.call(layout_data, c(cases[[i]], seed = i))
    gr <- kelto_groups(d$y, d$g)
    expect_true(same_partition(clusters(gr), d$truth), info = i)
    expect_equal(unname(coef(gr)),
                 as.vector(tapply(d$y, clusters(gr)[d$g], mean))[clusters(gr)],
                 info = i)
    expect_equal(nclusters(gr), length(unique(d$truth)))
    # Clusters are numbered from the lowest mean up.
    expect_false(is.unsorted(tapply(coef(gr), clusters(gr), mean)))
  }
})

test_that("groups that do not differ form one cluster nearly always", {
  ones <- vapply(1:40, function(seed) {
    d <- layout_data(rep(0, 24), 10, 1, seed)
    nclusters(kelto_groups(d$y, d$g)) == 1L
  }, logical(1))
  expect_gte(mean(ones), 0.9)
})

test_that("the table, letters, members and predictions agree with the clusters", {
  gr <- kelto_groups(count ~ spray, data = InsectSprays)
  tab <- cluster_table(gr)
  expect_equal(tab$members, c("C, E, D", "A, B, F"))
  pooled <- summary(stats::lm(count ~ spray, data = InsectSprays))$sigma
  expect_equal(tab$se, pooled / sqrt(c(36, 36)))
  letters <- cluster_letters(gr)
  expect_equal(letters$letter[letters$group %in% c("A", "B", "F")],
               rep("a", 3))
  expect_equal(members(gr), list(c("C", "D", "E"), c("A", "B", "F")))
  expect_equal(predict(gr, data.frame(spray = c("C", "A"))), c(3.5, 15.5))
  expect_error(predict(gr, "Z"), class = "kelto_argument_error")
  expect_output(print(gr), "Clusters: 2")
})

test_that("a known sigma stands in for the within-group variance", {
  d <- layout_data(rep(c(0, 3), each = 5), 1, 0.2, 7)
  expect_error(kelto_groups(d$y, d$g), "pass 'sigma'",
               class = "kelto_argument_error")
  # One group lies 2.3 sd from its level: half of BIC's penalty gives it a
  # level of its own among ten groups, BIC's full penalty does not.
  gr <- kelto_groups(d$y, d$g, sigma = 0.2, penalty = 1)
  expect_true(same_partition(clusters(gr), d$truth))
  expect_identical(gr$df, Inf)
  expect_identical(nclusters(kelto_groups(d$y, d$g, sigma = 0.2)), 3L)
})

test_that("a fit from summaries gives the same grouping as its observations", {
  d <- layout_data(rep(c(0, 4, 8), each = 4), 5, 1, 3)
  gr <- kelto_groups(d$y, d$g)
  st <- gr$stats
  fromStats <- kelto_groups(kelto_stats(st$mean, st$size, st$variance,
                                        labels = st$label))
  expect_identical(clusters(fromStats), clusters(gr))
  expect_equal(coef(fromStats), coef(gr))
  expect_error(kelto_groups(kelto_stats(st$mean, st$size, labels = st$label)),
               "pass 'sigma'", class = "kelto_argument_error")
})

test_that("bad settings are refused in the package's class", {
  d <- layout_data(1:4, 3, 1, 1)
  bad <- list(list(alpha = 0), list(alpha = c(0.1, 0.2)), list(sigma = -1),
              list(penalty = 0), list(penalty = "BIC"),
              list(maxClusters = 0.5), list(refine = NA), list(nope = 1))
  for (args in bad) {
    expect_error(do.call(kelto_groups, c(list(d$y, d$g), args)),
                 class = "kelto_error", info = names(args))
  }
})

test_that("means and noise near the ends of the doubles give a grouping or a classed error", {
  # Means near 4e-150 whose noise is near 1e-154: the mixture works in
  # units of the noise, so its scores stay finite.
  y <- c(4.38875272007888, 4.38864516799376, 4.38908622074146,
         4.38878452039996, 4.38917917896076, 4.3882920543524, 4.38817205092611,
         4.38823694329822, 4.38840400055175, 4.38822386902751,
         4.38825988843658, 4.38792282769676, 4.38874336477706,
         4.38845249172482, 4.38927447837278, 4.38829448478068) * 1e-150
  g <- factor(rep(c("g1", "g2", "g3", "g4"), c(5, 5, 2, 4)))
  gr <- kelto_groups(y, g)
  ref <- kelto_groups(y * 1e150, g)
  expect_identical(clusters(gr), clusters(ref))
  expect_equal(coef(gr) * 1e150, coef(ref))
  set.seed(1)
  expect_s3_class(kelto_stability(gr, B = 3, progress = FALSE),
                  "kelto_stability")
  # Means 1e200 noise units apart cannot be weighed against each other.
  noise <- list(variance = 1, within = 10, df = 10, estimate = FALSE)
  expect_error(kelto:::nativeMixture(c(0, 1e200), c(1, 1), 0, noise),
               "too far apart", class = "kelto_error")
})
