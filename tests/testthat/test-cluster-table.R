test_that("the cluster table gives the cluster means with the pooled standard error", {
  fit <- kelto(count ~ spray, data = InsectSprays)
  lambda <- kelto_select(fit)
  table <- cluster_table(fit, conf.level = 0.9)
  cl <- clusters(fit, lambda)[, 1]
  obs <- cl[as.character(InsectSprays$spray)]
  full <- lm(count ~ spray, data = InsectSprays)
  n <- as.vector(table(obs))
  half <- qt(0.95, df.residual(full)) * sigma(full) / sqrt(n)
  expect_identical(attr(table, "lambda"), lambda)
  expect_identical(table$cluster, sort(unique(cl)))
  expect_identical(table$size, n)
  expect_equal(table$mean, as.vector(tapply(InsectSprays$count, obs, mean)))
  expect_equal(table$se, sigma(full) / sqrt(n))
  expect_equal(table$upper - table$mean, half)
  expect_equal(table$mean - table$lower, half)
  expect_identical(table$members, c("C, E, D", "A, B, F"))
  expect_identical(table$groups, c(3L, 3L))
  expect_error(cluster_table(fit, conf.level = 1), "'conf.level'")
})

test_that("letters agree with the clusters and follow the cluster means", {
  d <- blocks_data(6, K = 12, blocks = 4)
  fit <- kelto(d$y, d$g)
  for (lambda in fit$lambda) {
    shown <- cluster_letters(fit, lambda)
    cl <- clusters(fit, lambda)[shown$group, 1]
    expect_identical(shown$cluster, unname(cl))
    # same letter exactly when same cluster
    expect_identical(outer(shown$letter, shown$letter, "=="),
                     outer(cl, cl, "=="), ignore_attr = TRUE)
    refit <- tapply(d$y, clusters(fit, lambda)[as.integer(d$g), 1], mean)
    first <- shown$letter[match(names(sort(refit, decreasing = TRUE)),
                                shown$cluster)]
    expect_identical(first, letters[seq_along(first)])
    expect_false(is.unsorted(rev(shown$mean)))
  }
  up <- cluster_letters(fit, 0, decreasing = FALSE)
  expect_identical(up$letter[1], "a")
  expect_false(is.unsorted(up$mean))
})

test_that("letters past the alphabet stay distinct", {
  codes <- kelto:::letterCodes(120)
  expect_false(anyDuplicated(codes) > 0)
  expect_identical(codes[c(1, 26, 27, 52, 53, 105)],
                   c("a", "z", "A", "Z", "a1", "a2"))
})

test_that("without within-group replication the table has no standard errors", {
  fit <- kelto_stats(c(a = 1, b = 2, c = 9), c(1, 1, 1))
  expect_warning(table <- cluster_table(fit, lambda = 0.5), "one observation")
  expect_true(all(is.na(table[c("se", "lower", "upper")])))
  expect_identical(table$mean, c(1.5, 9))
})

test_that("a cross-validation gives its tables at its chosen levels", {
  set.seed(3)
  cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 4)
  expect_identical(cluster_table(cvfit, "lambda.min"),
                   cluster_table(cvfit$fit, cvfit$lambda.min))
  expect_identical(cluster_letters(cvfit),
                   cluster_letters(cvfit$fit, cvfit$lambda.1se))
  expect_error(cluster_table(cvfit, "BIC"), "lambda.1se")
})
