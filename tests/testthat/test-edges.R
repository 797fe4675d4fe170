# Inputs at the edges of what a path can report: an exact answer or a
# classed error.

test_that("fusion levels below the smallest double are refused, not lost", {
  x <- c(0, 0, 1e-300, 1e-300, 2e-300, 2e-300)
  g <- rep(1:3, each = 2)
  for (split in c(FALSE, TRUE)) {
    expect_error(kelto(x, g, weights = "adaptive", distances = "raw",
                       split = split),
                 "smallest double.*distances = \"sd\"",
                 class = "kelto_argument_error")
  }
  # A few units of 1e-160 apart the groups meet at a subnormal level,
  # known to three digits only.
  expect_error(kelto(x * 1e140, g, weights = "adaptive", distances = "raw"),
               "smallest double", class = "kelto_argument_error")
  # In units of their spread the same means have a path.
  fit <- kelto(x, g, weights = "adaptive")
  expect_equal(unname(coef(fit, 1)[, 1]), rep(1e-300, 3))
  # At 1e-150 apart: three groups of two with weights 4/d and 2/d move with
  # slopes 3/d, 0, -3/d and all meet at d^2 / 3, at the grand mean d.
  d <- 1e-150
  fit <- kelto(x * 1e150, g, weights = "adaptive", distances = "raw")
  expect_equal(fit$lambda, c(0, d^2 / 3), tolerance = 1e-14)
  expect_equal(unname(coef(fit, d^2 / 6)[, 1]), c(d / 2, d, 1.5 * d),
               tolerance = 1e-14)
  expect_equal(as.vector(coef(fit, c(d^2, 1))), rep(d, 6), tolerance = 1e-14)
  # Weights that overflow tie their groups: fused from the first level on.
  tied <- kelto(x * 1e100, g, weights = "adaptive", gamma = 2,
                distances = "raw")
  expect_equal(unname(coef(tied, 1)[, 1]), rep(1e-200, 3))
})
