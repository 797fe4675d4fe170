test_that("the long data frame holds the coefficients and clusters of the path", {
  fit <- kelto(weight ~ feed, data = chickwts)
  lambda <- c(0.9, 0, 0.3)
  for (relax in c(FALSE, TRUE)) {
    long <- as.data.frame(fit, lambda = lambda, relax = relax)
    expect_named(long, c("lambda", "group", "coefficient", "cluster"))
    wide <- if (relax) kelto:::relaxedCoef(fit, lambda) else coef(fit, lambda)
    expect_identical(long$coefficient, as.vector(wide))
    expect_identical(long$cluster, as.vector(clusters(fit, lambda)))
    expect_identical(long$lambda, rep(lambda, each = 6))
    expect_identical(long$group, rep(fit$groups$label, 3))
  }
  expect_identical(nrow(as.data.frame(fit)), 6L * length(fit$lambda))
  tidied <- tidy(fit, lambda = lambda)
  expect_named(tidied, c("group", "lambda", "estimate", "cluster"))
  expect_identical(tidied$estimate, as.vector(coef(fit, lambda)))
})

test_that("a path too long for one data frame is refused before it is built", {
  # 50000 groups and as many levels: more rows than a data frame holds.
  set.seed(1)
  K <- 50000L
  fit <- kelto_stats(rnorm(K), rep(2, K))
  expect_gt(as.double(K) * length(fit$lambda), .Machine$integer.max)
  expect_error(tidy(fit), "give fewer levels in 'lambda'")
  expect_error(as.data.frame(fit), "50000 groups")
  expect_identical(nrow(tidy(fit, lambda = fit$lambda[1:3])), 3L * K)
})

test_that("glance and augment describe the fit at one level", {
  d <- blocks_data(7)
  data <- data.frame(resp = d$y, grp = d$g)
  fit <- kelto(resp ~ grp, data = data)
  if (is.null(fit$y)) {
    fit$y <- data$resp
    fit$g <- as.integer(data$grp)
  }
  row <- glance(fit)
  scores <- kelto_criteria(fit)
  best <- scores[scores$lambda == kelto_select(fit), ]
  expect_identical(row$lambda, best$lambda)
  expect_identical(row$nclusters, best$df)
  expect_equal(unlist(row[c("logLik", "AIC", "BIC", "GCV", "deviance")]),
               unlist(best[c("logLik", "AIC", "BIC", "GCV", "rss")]),
               ignore_attr = TRUE)
  expect_equal(row$sigma, sqrt(best$rss / (nrow(data) - best$df)))
  own <- augment(fit)
  expect_named(own, c("resp", "grp", ".fitted", ".resid", ".cluster"))
  expect_equal(own$.fitted, unname(fitted(fit)))
  expect_equal(own$.resid, unname(residuals(fit)))
  expect_identical(own$.cluster,
                   unname(clusters(fit, row$lambda)[as.integer(data$grp), 1]))
  shuffled <- data[sample(nrow(data)), ]
  given <- augment(fit, data = shuffled, lambda = 0.1, relax = FALSE)
  expect_equal(given$.fitted, unname(predict(fit, shuffled, lambda = 0.1)[, 1]))
  expect_equal(given$.resid, shuffled$resp - given$.fitted)
  expect_identical(given[names(shuffled)], shuffled)
  labels <- augment(fit, newdata = c("g01", "g03"), lambda = 0)
  expect_identical(labels$.fitted, unname(fit$groups$mean[c(1, 3)]))
  expect_false(".resid" %in% names(labels))
  expect_error(augment(fit, newdata = c("g01", "zz")), "zz")
  expect_error(augment(fit, newdata = data.frame(other = 1:2, x = 1:2)),
               "'grp'")
  expect_error(augment(kelto_stats(c(a = 1, b = 2), c(3, 4),
                                   variances = c(1, 1))), "observations")
})

test_that("the tidiers of a cross-validation give its curve and its choices", {
  set.seed(5)
  cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 4)
  curve <- tidy(cvfit)
  expect_named(curve, c("lambda", "estimate", "std.error", "conf.low",
                        "conf.high", "nclusters"))
  expect_identical(curve$estimate, unname(cvfit$cvm))
  expect_identical(curve$conf.high, unname(cvfit$cvup))
  expect_identical(glance(cvfit),
                   data.frame(lambda.min = cvfit$lambda.min,
                              lambda.1se = cvfit$lambda.1se, nobs = 72L,
                              nfolds = 4L))
  # the generics of the generics package dispatch to these methods
  expect_identical(generics::tidy(cvfit), curve)
})

test_that("ggplot2 draws the path and the cross-validation curve", {
  skip_if_not_installed("ggplot2")
  fit <- kelto(count ~ spray, data = InsectSprays)
  set.seed(1)
  cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 4)
  for (relax in c(FALSE, TRUE)) {
    picture <- ggplot2::autoplot(fit, relax = relax)
    expect_s3_class(picture, "ggplot")
    built <- ggplot2::ggplot_build(picture)
    lines <- built$data[[1]]
    expect_identical(nrow(lines), 6L * (length(fit$lambda) + 1L))
    expect_identical(picture$labels$y, "count")
  }
  built <- ggplot2::ggplot_build(ggplot2::autoplot(cvfit))
  expect_equal(sort(built$data[[2]]$y),
               sort(c(cvfit$curves$relaxed$cvm, cvfit$curves$penalised$cvm)))
})
