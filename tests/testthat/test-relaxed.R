test_that("refitted coefficients are the means of the observations of each cluster", {
  d <- blocks_data(2)
  cases <- list(list(weights = "default"), list(weights = "ttest"))
  for (case in cases) {
    fit <- do.call(kelto, c(list(d$y, d$g), case))
    lambda <- c(fit$lambda, (fit$lambda[-1] + fit$lambda[-length(fit$lambda)]) / 2)
    cl <- clusters(fit, lambda)
    refit <- kelto:::relaxedCoef(fit, lambda)
    direct <- apply(cl, 2L, function(z) {
      per <- tapply(d$y, z[as.integer(d$g)], mean)
      per[as.character(z)]
    })
    expect_equal(unname(refit), unname(direct), tolerance = 1e-12,
                 info = case$weights)
    expect_identical(dimnames(refit), dimnames(cl))
  }
})

test_that("a group alone in its cluster keeps its mean exactly", {
  groups <- data.frame(mean = c(0.1, 0.7, 1 / 3), size = c(3L, 7L, 11L),
                       label = c("a", "b", "c"))
  out <- kelto:::relaxedMeans(groups, cbind(1:3, c(1, 2, 1), c(5, 5, 5)))
  expect_identical(out[, 1], c(a = 0.1, b = 0.7, c = 1 / 3))
  expect_identical(out[[2, 2]], 0.7)
  expect_equal(out[c(1, 3), 2], rep((0.3 + 11 / 3) / 14, 2),
               ignore_attr = TRUE)
  expect_equal(unname(out[, 3]), rep((0.3 + 4.9 + 11 / 3) / 21, 3))
  expect_error(kelto:::relaxedMeans(groups, 1:2), "'partition'")
  expect_error(kelto:::relaxedMeans(groups, c(1, NA, 2)), "missing")
})
