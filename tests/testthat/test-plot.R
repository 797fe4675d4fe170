# The pictures draw on any device and leave its settings as they were.

test_that("path and cross-validation plots draw and restore the device", {
  fit <- kelto(count ~ spray, data = InsectSprays)
  cv <- cv.kelto(count ~ spray, data = InsectSprays,
                 foldid = rep_len(1:4, nrow(InsectSprays)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  before <- graphics::par("mar")
  expect_invisible(plot(fit))
  expect_identical(graphics::par("mar"), before)
  expect_invisible(plot(fit, log = TRUE, lambda = 0.05, col = c("red",
                                                                  "blue")))
  expect_invisible(plot(cv))
  expect_invisible(plot(cv, log = TRUE))
  plot(as.hclust(fit))
  plot(kelto_stats(c(a = 1), 3))
  expect_error(plot(fit, log = NA), "'log'")
})

test_that("group labels beside the path keep their order and spacing", {
  y <- c(1, 1.01, 1.02, 5, 3)
  at <- kelto:::spreadPositions(y, gap = 0.5)
  expect_identical(order(at), order(y))
  expect_true(all(diff(sort(at)) >= 0.5 - 1e-12))
  expect_equal(mean(at), mean(y))
})
