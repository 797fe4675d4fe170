# coef, predict, clusters and the printed summaries of a fit.

test_that("coef agrees with the prediction table of the engine", {
  d <- small_data()
  fit <- kelto(y ~ g, data = d)
  sorted <- fit$groups[order(fit$groups$mean), ]
  fusions <- fit$lambda[fit$lambda > 0]
  levels <- c(0, fusions, fusions[1] / 3, 2 * max(fusions))
  opts <- list(weights = "default", gamma = 1, verbose = FALSE,
               W = matrix(0, 1, 1), lambdalist = sort(levels, TRUE),
               mxSplitSize = 1L, epsilon = 1e-10)
  out <- .Call("noSplit", sorted$mean, sorted$variance, sorted$size, opts,
               PACKAGE = "kelto")
  asked <- sample(c(levels, levels[2]))
  beta <- coef(fit, lambda = asked)
  for (j in seq_along(asked)) {
    # At a fusion level the table lists the fused clusters and the new one;
    # their values agree up to rounding.
    expect_equal(unname(beta[sorted$label, j]),
                 pred_beta(out$pred, asked[j], nrow(sorted)),
                 tolerance = 1e-14)
  }
  # A cluster has one value, also at the level where it is formed.
  cl <- clusters(fit, asked)
  for (j in seq_along(asked)) {
    expect_true(all(tapply(beta[, j], cl[, j], function(b) all(b == b[1]))))
  }
  expect_identical(colnames(beta), formatC(asked, digits = 6, format = "g"))
})

test_that("predict maps new observations to their group's coefficient", {
  d <- small_data()
  fit <- kelto(y ~ g, data = d)
  b <- coef(fit, lambda = c(0.05, 0.5))
  new <- c("c", "a", "c", "d")
  expect_identical(predict(fit, new, lambda = c(0.05, 0.5)),
                   unname(b[new, , drop = FALSE]) |>
                     `colnames<-`(colnames(b)))
  frame <- data.frame(g = factor(new), other = 1:4)
  expect_identical(unname(predict(fit, frame, lambda = 0.05)[, 1]),
                   unname(b[new, 1]))
  expect_error(predict(fit, c("a", "zz", "yy"), lambda = 0.1),
               "does not know: zz, yy")
  expect_error(predict(fit, data.frame(h = 1:2, k = 1:2)), "'g'")
  expect_error(coef(fit, lambda = -1), "'lambda'")
  expect_error(coef(fit, lambda = NA), "'lambda'")
})

test_that("clusters are the groups that share a coefficient", {
  fit <- kelto(count ~ spray, data = InsectSprays)
  grid <- sort(c(fit$lambda, (fit$lambda[-1] + utils::head(fit$lambda, -1)) / 2,
                1))
  beta <- coef(fit, grid)
  cl <- clusters(fit, grid)
  for (j in seq_along(grid)) {
    # Within a cluster one value; across clusters different values, in the
    # order of the cluster numbers.
    values <- tapply(beta[, j], cl[, j], range)
    expect_true(all(vapply(values, diff, numeric(1)) == 0))
    expect_false(is.unsorted(vapply(values, `[`, numeric(1), 1)))
  }
  expect_identical(unname(nclusters(fit, grid)),
                   unname(apply(cl, 2, function(z) length(unique(z)))))
  # Between consecutive events the count only falls: no split here. C, D
  # and E are equally spaced and meet in one point: one event, two fusions.
  expect_identical(fit$nclusters, c(6L, 5L, 4L, 2L, 1L))
  expect_identical(fit$path$fusions, c(1L, 1L, 2L, 1L))
  expect_identical(sum(fit$path$fusions), 5L)
  expect_identical(sum(fit$path$splits), 0L)
})

test_that("print and summary report the groups, events and the range", {
  fit <- kelto(weight ~ feed, data = chickwts)
  out <- capture.output(print(fit))
  expect_match(out, "Groups: 6 \\(71 observations\\)", all = FALSE)
  expect_match(out, "5 fusions, 0 splits", all = FALSE)
  range <- sprintf("6 for lambda < %s, 1 for lambda >= %s",
                   format(min(fit$lambda[fit$lambda > 0]), digits = 4),
                   format(max(fit$lambda), digits = 4))
  expect_match(out, range, all = FALSE, fixed = TRUE)
  s <- summary(fit)
  expect_identical(s$groups$group, levels(chickwts$feed))
  # casein and sunflower are the first pair to fuse.
  first <- min(fit$lambda[fit$lambda > 0])
  expect_identical(s$groups$group[s$groups$joins == first],
                   c("casein", "sunflower"))
  expect_output(print(s), "Events")
})

test_that("coef of a general path agrees with the engine run on the scheme", {
  fit <- kelto(count ~ spray, data = InsectSprays, weights = "laplace",
               gamma = 0.3, distances = "raw")
  sorted <- fit$groups[order(fit$groups$mean), ]
  levels <- sort(c(0.02, 0.3, 1, 3, 8), decreasing = TRUE)
  opts <- list(weights = "laplace", gamma = 0.3, W = matrix(0, 1, 1),
               lambdalist = levels, verbose = FALSE, mxSplitSize = 6L,
               epsilon = 1e-10)
  out <- .Call("withSplit", sorted$mean, sorted$variance,
               as.double(sorted$size), opts, PACKAGE = "kelto")
  beta <- coef(fit, levels)
  for (j in seq_along(levels)) {
    rows <- out$pred[out$pred$lambda == levels[j], ]
    rows <- rows[!duplicated(rows$class), ]
    expect_equal(unname(beta[sorted$label[rows$class], j]), rows$beta,
                 tolerance = 1e-10)
  }
})

test_that("print says in which unit gamma reads the distances", {
  fit <- kelto(count ~ spray, data = InsectSprays, weights = "gaussian")
  unit <- sd(tapply(InsectSprays$count, InsectSprays$spray, mean))
  expect_output(print(fit), sprintf("gamma = 1 on distances in units of %s",
                                    format(unit, digits = 4)), fixed = TRUE)
  raw <- kelto(count ~ spray, data = InsectSprays, weights = "gaussian",
               distances = "raw")
  expect_false(any(grepl("units", capture.output(print(raw)))))
})

test_that("the methods refuse arguments they do not take", {
  # glmnet's `s` used to be taken into `...` and ignored: coef() then gave
  # every level of the path, cluster_table() the BIC's.
  fit <- kelto(count ~ spray, data = InsectSprays)
  cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 3)
  grouping <- kelto_groups(count ~ spray, data = InsectSprays)
  calls <- list(
    quote(coef(fit, s = 0.1)), quote(predict(fit, s = 0.1)),
    quote(clusters(fit, s = 0.1)), quote(nclusters(fit, s = 0.1)),
    quote(members(fit, 0.1, s = 0.1)), quote(cluster_table(fit, s = 0.1)),
    quote(coef(cvfit, s = 0.1)), quote(predict(cvfit, s = 0.1)),
    quote(clusters(cvfit, s = 0.1)), quote(cluster_table(cvfit, s = 0.1)),
    quote(coef(grouping, s = 0.1)), quote(clusters(grouping, s = 0.1)),
    quote(cluster_table(grouping, s = 0.1)))
  for (call in calls) {
    expect_error(eval(call), "unknown argument: s; penalty levels are given as 'lambda'",
                 fixed = TRUE, class = "kelto_argument_error",
                 label = deparse(call))
  }
  expect_error(coef(grouping, lambda = 1), "unknown argument: lambda",
               class = "kelto_argument_error")
})

test_that("values at more cells than a matrix indexes are refused up front", {
  # The default levels of coef() are all of the path's events: at 50 000
  # groups 2.5e9 values, past what R's allocation would be asked for.
  set.seed(1)
  K <- 50000L
  fit <- kelto_stats(rnorm(K), rep(2L, K))
  expect_error(coef(fit), "give the levels wanted in 'lambda'",
               class = "kelto_size_error")
  expect_error(clusters(fit), class = "kelto_size_error")
  expect_identical(dim(coef(fit, lambda = c(0.01, 1))), c(K, 2L))
})
