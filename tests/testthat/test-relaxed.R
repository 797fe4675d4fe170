test_that("refitted coefficients are the means of the observations of each cluster", {
  d <- blocks_data(2)
  cases <- list(list(weights = "default"), list(weights = "ttest"))
  for (case in cases) {
    fit <- do.call(kelto, c(list(d$y, d$g), case))
    lambda <- c(fit$lambda, (fit$lambda[-1] + fit$lambda[-length(fit$lambda)]) / 2)
    cl <- clusters(fit, lambda)
    refit <- coef(fit, lambda, relax = TRUE)
    direct <- apply(cl, 2L, function(z) {
      per <- tapply(d$y, z[as.integer(d$g)], mean)
      per[as.character(z)]
    })
    expect_equal(unname(refit), unname(direct), tolerance = 1e-12,
                 info = case$weights)
    expect_identical(dimnames(refit), dimnames(cl))
    expect_identical(predict(fit, c("g03", "g01"), lambda, relax = TRUE),
                     refit[c("g03", "g01"), , drop = FALSE],
                     ignore_attr = "dimnames")
  }
})

test_that("a group alone in its cluster keeps its mean exactly", {
  # Means that no sum of sizes times means reproduces exactly once divided
  # again: a refit through the cluster sums would miss them in the last
  # place.
  means <- c(a = 0.1, b = 0.7, c = 1 / 3, d = 2 / 7)
  fit <- kelto_stats(means, c(3, 7, 11, 5))
  lambda <- c(0, fit$lambda[-1] - 1e-9, max(fit$lambda))
  refit <- coef(fit, lambda, relax = TRUE)
  alone <- clusters(fit, lambda)
  for (j in seq_along(lambda)) {
    single <- tabulate(alone[, j])[alone[, j]] == 1L
    expect_identical(unname(refit[single, j]), unname(means[single]))
  }
  expect_identical(refit[, 1], means)
  expect_equal(unname(refit[, length(lambda)]),
               rep(sum(c(3, 7, 11, 5) * means) / 26, 4), tolerance = 1e-15)
})

# Fold by fold, the held-out observations predicted by the mean of the
# training observations of their group's cluster. With a share c of the
# observations and weights that scale as c^power, the training path at
# lambda c^(1 - power) answers to lambda on all data.
direct_relaxed_cv <- function(d, foldid, lambda, power, ...) {
  t(vapply(sort(unique(foldid)), function(f) {
    train <- d[foldid != f, ]
    test <- d[foldid == f, ]
    fit <- kelto(train$y, as.character(train$g), ...)
    cl <- clusters(fit, lambda * (nrow(train) / nrow(d))^(1 - power))
    vapply(seq_along(lambda), function(j) {
      means <- tapply(train$y, cl[as.character(train$g), j], mean)
      pred <- means[as.character(cl[as.character(test$g), j])]
      mean((test$y - pred)^2)
    }, numeric(1))
  }, numeric(length(lambda))))
}

test_that("the refitted cross-validation curve equals a direct computation", {
  d <- blocks_data(3)
  foldid <- rep_len(1:3, nrow(d))
  cases <- list(list(power = 2),
                list(weights = "laplace", gamma = 0.5, distances = "raw",
                     power = 2),
                list(weights = "naivettest", power = 0.5),
                list(weights = "personal", W = 1 - diag(9), power = 0))
  for (case in cases) {
    power <- case$power
    case$power <- NULL
    info <- paste(names(case), case, collapse = " ")
    cv <- do.call(cv.kelto, c(list(d$y, d$g, foldid = foldid), case))
    raw <- do.call(direct_relaxed_cv, c(list(d, foldid, cv$lambda, power),
                                        case))
    expect_equal(unname(cv$cvraw), raw, tolerance = 1e-10, info = info)
    expect_identical(cv$cvraw, cv$curves$relaxed$cvraw)
    expect_equal(cv$cvm, colSums(raw * tabulate(foldid)) / nrow(d),
                 tolerance = 1e-10, info = info)
    # the level is chosen on this curve, and coef() refits there
    i <- which.min(cv$cvm)
    expect_identical(cv$lambda.1se,
                     max(cv$lambda[cv$cvm <= min(cv$cvm) + cv$cvsd[i]]))
    expect_identical(coef(cv), coef(cv$fit, cv$lambda.1se, relax = TRUE))
    # the penalised curve is the one relax = FALSE gives
    penalised <- do.call(cv.kelto, c(list(d$y, d$g, foldid = foldid,
                                          relax = FALSE), case))
    expect_identical(penalised$cvm, cv$curves$penalised$cvm)
    expect_identical(penalised$lambda.1se, cv$curves$penalised$lambda.1se)
    expect_identical(coef(penalised), coef(cv$fit, penalised$lambda.1se))
  }
  expect_error(cv.kelto(d$y, d$g, relax = NA), "'relax'")
})

test_that("scaling the sizes by c moves the partitions to the levels the folds use", {
  means <- c(a = 1, b = 1.4, c = 2.5, d = 2.7, e = 4)
  sizes <- c(4, 6, 2, 8, 4)
  variances <- c(1, 0.5, 2, 1, 1.5)
  cases <- list(list(weights = "default", power = 2),
                list(weights = "gaussian", gamma = 0.3, power = 2),
                list(weights = "ttest", power = 0.5),
                list(weights = "welch", power = 0.5),
                list(weights = "personal", W = 1 / outer(1:5, 1:5, "+"),
                     power = 0))
  for (case in cases) {
    power <- case$power
    case$power <- NULL
    full <- do.call(kelto_stats, c(list(means, 2 * sizes, variances), case))
    half <- do.call(kelto_stats, c(list(means, sizes, variances), case))
    # between the events, where rounding of the scaled level cannot cross one
    knots <- full$lambda
    lambda <- c((knots[-1] + knots[-length(knots)]) / 2, 1.1 * max(knots))
    at <- kelto:::trainingLevels(lambda, case$weights, sizes, 2 * sizes)
    expect_identical(clusters(half, at$levels)[, at$column],
                     clusters(full, lambda), ignore_attr = TRUE,
                     info = case$weights)
  }
})
