# The pictures draw on any device and leave its settings as they were.

test_that("path and cross-validation plots draw and restore the device", {
  fit <- kelto(count ~ spray, data = InsectSprays)
  cv <- cv.kelto(count ~ spray, data = InsectSprays,
                 foldid = rep_len(1:4, nrow(InsectSprays)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  before <- graphics::par("mar")
  calls <- list(
    quote(plot(fit)),
    quote(plot(fit, log = TRUE, lambda = 0.05, col = c("red", "blue"))),
    quote(plot(fit, lambda = c(lambda.1se = 0.1, lambda.min = 0.1, 0.02),
               fraction = TRUE)),
    quote(plot(fit, lambda = c("BIC", "AIC"), labels = FALSE)),
    quote(plot(cv)),
    quote(plot(cv, log = TRUE, fraction = TRUE, both = FALSE)),
    quote(plot(cv.kelto(count ~ spray, data = InsectSprays, relax = FALSE,
                        foldid = rep_len(1:4, nrow(InsectSprays))))),
    quote(plot(kelto_stats(c(a = 1), 3))))
  for (call in calls) {
    expect_invisible(eval(call))
    expect_identical(graphics::par("mar"), before, info = deparse(call))
  }
  expect_error(plot(fit, log = NA), "'log'")
  expect_error(plot(fit, lambda = "Cp"), "'criterion'")
  # the tree has no call for plot() to print as a subtitle
  expect_null(as.hclust(fit)$call)
})

test_that("group labels keep to their lines and inside the figure", {
  gap <- 0.5
  # a few crowded labels are spread, in order, within one gap of their lines
  y <- c(1, 1.01, 1.02, 5, 3)
  at <- kelto:::labelPositions(y, gap, c(0, 6))
  expect_identical(at$which, seq_along(y))
  expect_identical(order(at$at), order(y))
  expect_true(all(diff(sort(at$at)) >= gap - 1e-12))
  expect_true(all(abs(at$at - y) <= gap))
  # many are thinned: every label written stands at its own line
  set.seed(4)
  y <- runif(200, 0, 10)
  at <- kelto:::labelPositions(y, gap, range(y))
  expect_identical(at$at, y[at$which])
  expect_true(all(diff(sort(at$at)) >= gap))
  expect_true(length(at$which) >= 10 / gap / 2)
})

test_that("colours mark at most eight clusters, the largest ones", {
  cluster <- c(rep(1:12, times = c(5, 1, 4, 4, 3, 3, 3, 2, 2, 2, 2, 1)))
  col <- kelto:::clusterColours(cluster, NULL)
  grey <- col == "grey75"
  # one colour per cluster, different between coloured clusters
  expect_true(all(tapply(col, cluster, function(x) length(unique(x))) == 1))
  coloured <- unique(cluster[!grey])
  expect_length(unique(col[!grey]), length(coloured))
  expect_lte(length(coloured), 8)
  expect_false(any(c(2, 12) %in% coloured))   # single groups stay grey
  expect_true(all(c(1, 3, 4) %in% coloured))
  few <- kelto:::clusterColours(c(1, 2, 2, 3), NULL)
  expect_length(unique(few), 3)
  expect_identical(kelto:::clusterColours(c(1, 2, 3, 1), c("red", "blue")),
                   c("red", "blue", "red", "red"))
})
