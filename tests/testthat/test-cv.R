# Cross-validation: the errors against a direct computation, the folds and
# their reproducibility.

# Mean squared error of the held-out observations of every fold, from fits
# of the training observations alone at the levels that answer to
# `lambda` on all data: lambda / c for weights of products of sizes, c the
# training share of the observations of the groups it holds.
direct_cv <- function(d, foldid, lambda, ...) {
  t(vapply(sort(unique(foldid)), function(f) {
    train <- d[foldid != f, ]
    test <- d[foldid == f, ]
    test <- test[test$g %in% train$g, ]
    share <- nrow(train) / sum(d$g %in% train$g)
    fit <- kelto(train$y, as.character(train$g), ...)
    b <- coef(fit, lambda = lambda / share)
    colMeans((test$y - b[as.character(test$g), , drop = FALSE])^2)
  }, numeric(length(lambda))))
}

test_that("cross-validation errors equal a direct computation", {
  d <- small_data()
  # Group "d" has one observation: the fold that holds it cannot fit it.
  foldid <- c(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2)
  lambda <- c(0, 0.01, 0.05, 0.1, 0.3, 2)
  cv <- cv.kelto(y ~ g, data = d, foldid = foldid, lambda = lambda,
                 relax = FALSE)
  raw <- direct_cv(d, foldid, lambda)
  expect_equal(unname(cv$cvraw), unname(raw), tolerance = 1e-12)
  # the single "d" observation sits in fold 2 and is not scored
  scored <- tabulate(foldid) - c(0, 1, 0)
  expect_equal(cv$cvm, unname(colSums(raw * scored) / sum(scored)),
               tolerance = 1e-12)
  expect_identical(cv$unscored, 1)
  expect_identical(cv$lambda, lambda)
  # glmnet's choices, read off the curve
  i <- which.min(cv$cvm)
  expect_identical(cv$lambda.min, max(lambda[cv$cvm <= min(cv$cvm)]))
  expect_identical(cv$lambda.1se,
                   max(lambda[cv$cvm <= min(cv$cvm) + cv$cvsd[i]]))
  expect_identical(coef(cv), coef(cv$fit, cv$lambda.1se))
  expect_identical(predict(cv, c("a", "b"), lambda = "lambda.min"),
                   predict(cv$fit, c("a", "b"), lambda = cv$lambda.min))
})

test_that("a fold holding the same data as the others scores the fit on all data", {
  # Every fold holds the same observations of every group, so a training
  # set has the means of all data at a share c of its sizes: at the level
  # that answers to lambda, its coefficients are those of the fit on all
  # data at lambda, whatever the scheme scales its weights by.
  one <- blocks_data(6, K = 7)
  copies <- 4
  d <- one[rep(seq_len(nrow(one)), copies), ]
  foldid <- rep(seq_len(copies), each = nrow(one))
  cases <- list(list(weights = "default"),
                list(weights = "naivettest"),
                list(weights = "personal", W = 1 / outer(1:7, 1:7, "+")))
  for (case in cases) {
    cv <- do.call(cv.kelto, c(list(d$y, d$g, foldid = foldid,
                                   relax = FALSE), case))
    b <- coef(cv$fit, cv$lambda)
    each <- colMeans((one$y - b[as.character(one$g), , drop = FALSE])^2)
    expect_equal(unname(cv$cvraw), matrix(each, copies, length(each),
                                          byrow = TRUE),
                 tolerance = 1e-8, info = case$weights)
  }
})

test_that("folds are drawn within groups and foldid reproduces a run", {
  set.seed(11)
  a <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
  set.seed(11)
  b <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
  c <- cv.kelto(count ~ spray, data = InsectSprays, foldid = a$foldid)
  expect_identical(a$cvm, b$cvm)
  expect_identical(c$cvraw, a$cvraw)
  expect_identical(c$cvsd, a$cvsd)
  # 12 observations per spray over 5 folds: 2 or 3 of each in every fold
  per <- table(InsectSprays$spray, a$foldid)
  expect_true(all(per >= 2 & per <= 3))
  expect_true(diff(range(table(a$foldid))) <= 1)
  expect_identical(a$unscored, 0)
})

test_that("folds give the same errors under a parallel plan", {
  skip_if_not_installed("future.apply")
  d <- small_data()
  foldid <- rep_len(1:4, nrow(d))
  sequential <- cv.kelto(y ~ g, data = d, foldid = foldid)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  parallel <- cv.kelto(y ~ g, data = d, foldid = foldid)
  expect_identical(parallel$cvraw, sequential$cvraw)
  expect_identical(parallel$lambda.1se, sequential$lambda.1se)
})

test_that("bad cross-validation arguments are named", {
  d <- small_data()
  cases <- list(
    list(quote(cv.kelto(y ~ g, data = d, nfolds = 1)), "'nfolds'"),
    list(quote(cv.kelto(y ~ g, data = d, nfolds = 100)), "'nfolds'"),
    list(quote(cv.kelto(y ~ g, data = d, foldid = 1:3)), "'foldid'"),
    list(quote(cv.kelto(y ~ g, data = d, foldid = rep(1, 13))), "two folds"),
    list(quote(cv.kelto(y ~ g, data = d, lambda = c(0, -1))), "'lambda'"),
    list(quote(cv.kelto(y ~ g, data = d, weights = "laplace", gamma = -2)),
         "'gamma'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("cross-validation of a general path equals a direct computation", {
  d <- small_data()
  foldid <- c(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1)
  lambda <- c(0, 0.005, 0.02, 0.05, 0.2, 1)
  cv <- cv.kelto(y ~ g, data = d, foldid = foldid, lambda = lambda,
                 weights = "laplace", gamma = 0.5, distances = "raw",
                 split = TRUE, relax = FALSE)
  raw <- direct_cv(d, foldid, lambda, weights = "laplace", gamma = 0.5,
                   distances = "raw", split = TRUE)
  expect_equal(unname(cv$cvraw), unname(raw), tolerance = 1e-10)
  expect_identical(cv$fit$settings$algorithm, "general")
})
