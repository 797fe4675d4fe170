# The refitted partitions are one-way ANOVAs of the clusters: lm() on the
# cluster factor is the independent reference.
lm_scores <- function(y, cluster) {
  p <- length(unique(cluster))
  model <- if (p > 1L) lm(y ~ factor(cluster)) else lm(y ~ 1)
  N <- length(y)
  c(logLik = as.numeric(logLik(model)), AIC = AIC(model), BIC = BIC(model),
    rss = deviance(model), GCV = deviance(model) / N / (1 - p / N)^2)
}

test_that("criteria of the refitted partitions are those of lm() on the clusters", {
  d <- blocks_data(3)
  fit <- fit_observations(d$y, d$g)
  table <- kelto_criteria(fit)
  cl <- clusters(fit, fit$lambda)
  expect_identical(table$lambda, fit$lambda)
  expect_identical(table$df, unname(nclusters(fit, fit$lambda)))
  for (j in seq_along(fit$lambda)) {
    want <- lm_scores(d$y, cl[as.integer(d$g), j])
    expect_equal(unlist(table[j, names(want)]), want, tolerance = 1e-10)
  }
  best <- which.min(table$BIC)
  expect_identical(kelto_select(fit), fit$lambda[best])
  expect_identical(kelto_select(fit, "aic"), fit$lambda[which.min(table$AIC)])
  # The methods answer at the level BIC chooses, as lm() at its partition.
  stopifnot(table$df[best] > 1L)
  model <- lm(d$y ~ factor(cl[as.integer(d$g), best]))
  expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(model)))
  expect_identical(attributes(logLik(fit))[c("df", "nobs", "class")],
                   attributes(logLik(model))[c("df", "nobs", "class")])
  expect_identical(attr(logLik(fit), "lambda"), fit$lambda[best])
  expect_equal(c(AIC(fit), BIC(fit), deviance(fit), nobs(fit)),
               c(AIC(model), BIC(model), deviance(model), nobs(model)))
  expect_equal(fitted(fit), fitted(model), ignore_attr = TRUE)
  expect_equal(residuals(fit), residuals(model), ignore_attr = TRUE)
})

test_that("criteria of the penalised fit score its coefficients, smallest at the levels of the table", {
  d <- blocks_data(4)
  fit <- fit_observations(d$y, d$g)
  table <- kelto_criteria(fit, relax = FALSE)
  beta <- coef(fit, fit$lambda)
  rss <- colSums((d$y - beta[as.integer(d$g), ])^2)
  expect_equal(table$rss, unname(rss), tolerance = 1e-10)
  N <- length(d$y)
  expect_equal(table$BIC, N * log(2 * pi * rss / N) + N +
                 log(N) * (table$df + 1), ignore_attr = TRUE)
  dense <- seq(0, max(fit$lambda) * 1.2, length.out = 400)
  for (relax in c(FALSE, TRUE)) {
    at <- kelto_criteria(fit, relax = relax)
    all <- kelto_criteria(fit, dense, relax = relax)
    for (criterion in c("AIC", "BIC", "GCV")) {
      expect_lte(min(at[[criterion]]), min(all[[criterion]]) + 1e-9)
    }
  }
  expect_equal(deviance(fit, lambda = fit$lambda[3], relax = FALSE),
               unname(rss[3]))
  expect_equal(residuals(fit, fit$lambda[3], relax = FALSE),
               d$y - beta[as.integer(d$g), 3], ignore_attr = TRUE)
})

test_that("group summaries give the same criteria when their variances are known", {
  d <- blocks_data(5)
  fit <- fit_observations(d$y, d$g)
  s <- fit$groups
  from_stats <- kelto_stats(s$mean, s$size, s$variance, s$label)
  expect_equal(kelto_criteria(from_stats), kelto_criteria(fit),
               tolerance = 1e-12)
  expect_equal(logLik(from_stats), logLik(fit))
  no_variances <- kelto_stats(s$mean, s$size, labels = s$label)
  expect_error(kelto_criteria(no_variances), "variances")
  expect_error(logLik(no_variances), "variances")
  expect_identical(nobs(no_variances), sum(s$size))
  expect_error(fitted(from_stats), "observations")
  expect_error(residuals(from_stats), "observations")
  # Groups of one observation have no within-group spread to know.
  singles <- kelto_stats(c(a = 1, b = 1.2, c = 5), c(1, 1, 1))
  expect_identical(kelto_criteria(singles)$rss[1], 0)
  expect_identical(kelto_criteria(singles)$logLik[1], Inf)
})

test_that("one level is asked for by a number or a criterion's name", {
  fit <- fit_observations(InsectSprays$count, InsectSprays$spray)
  expect_error(logLik(fit, lambda = c(0, 1)), "one level")
  expect_error(logLik(fit, lambda = -1), "'lambda'")
  expect_error(kelto_select(fit, "Cp"), "'criterion'")
  expect_error(kelto_criteria(fit, relax = NA), "'relax'")
  expect_error(kelto_criteria(list()), "'object'")
  expect_equal(logLik(fit, lambda = "GCV"),
               logLik(fit, lambda = kelto_select(fit, "GCV")))
})

test_that("the running sums along a long path equal the sums of squares of its coefficients", {
  # The fusion tree at 200 groups (means far from 0, near ties that fuse
  # early) and the general path with splits; levels between the events and
  # past the last one, out of order and repeated.
  set.seed(11)
  cases <- list(
    list(weights = "default", K = 200, means = function(K) {
      1000 + sample(1:6, K, replace = TRUE) * 2 + rnorm(K, sd = 0.5)
    }),
    list(weights = "gaussian", K = 200, means = function(K) {
      sample(1:6, K, replace = TRUE) * 2 + rnorm(K, sd = 0.5)
    }),
    list(weights = "welch", K = 40, means = function(K) 3 * rnorm(K)))
  for (case in cases) {
    sizes <- sample(2:9, case$K, replace = TRUE)
    fit <- kelto_stats(case$means(case$K), sizes,
                       rchisq(case$K, 3) / 3, weights = case$weights)
    s <- fit$groups
    top <- max(fit$lambda)
    lambda <- c(fit$lambda, runif(40, 0, 1.2 * top), top, 0)
    for (relax in c(TRUE, FALSE)) {
      beta <- coef(fit, lambda, relax = relax)
      rss <- sum((s$size - 1) * s$variance) +
        colSums(s$size * (s$mean - beta)^2)
      got <- kelto_criteria(fit, lambda, relax = relax)
      expect_equal(got$rss, unname(rss), tolerance = 1e-10,
                   info = paste(case$weights, relax))
      expect_identical(got$df, unname(nclusters(fit, lambda)))
    }
  }
})
