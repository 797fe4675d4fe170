# The fusion tree as an hclust object.

test_that("cutree of the tree gives the clusters of the path", {
  cases <- list(
    kelto(weight ~ feed, data = chickwts),
    kelto(count ~ spray, data = InsectSprays),
    # three groups meeting at one level, and a tie fused at level 0
    kelto_stats(c(a = 0, b = 1, c = 2, d = 2, e = 7), c(1, 1, 1, 1, 1))
  )
  for (fit in cases) {
    tree <- as.hclust(fit)
    K <- nrow(fit$groups)
    expect_identical(sort(tree$order), seq_len(K))
    expect_false(is.unsorted(tree$height))
    expect_identical(unique(tree$height), fit$path$lambda)
    expect_s3_class(as.dendrogram(fit), "dendrogram")
    for (j in seq_along(fit$lambda)) {
      k <- fit$nclusters[j]
      expect_true(same_partition(stats::cutree(tree, k),
                                 clusters(fit, fit$lambda[j])[, 1]),
                  info = paste("k =", k))
    }
  }
})

test_that("the tree records simultaneous fusions at one height", {
  fit <- kelto_stats(c(a = 0, b = 1, c = 2), c(1, 1, 1))
  tree <- as.hclust(fit)
  # slopes 2, 0, -2: both neighbours meet b at lambda 1/2
  expect_identical(tree$height, c(0.5, 0.5))
  expect_identical(fit$nclusters, c(3L, 1L))
  expect_error(as.hclust(kelto_stats(c(a = 1), 2)), "two groups")
})

test_that("kelto_cut gives the clusters where the path has k of them", {
  fit <- kelto(weight ~ feed, data = chickwts)
  tree <- as.hclust(fit)
  for (k in 1:6) {
    cut <- kelto_cut(fit, k = k)
    expect_identical(names(cut), fit$groups$label)
    expect_true(same_partition(cut, stats::cutree(tree, k = k)))
    expect_identical(max(cut), k)
  }
  expect_identical(kelto_cut(fit, c(2, 4))[, "4"], kelto_cut(fit, 4))
  # three groups meeting at one level: the path never has two clusters
  meet <- kelto_stats(c(a = 0, b = 1, c = 2), c(1, 1, 1))
  expect_error(kelto_cut(meet, 2), class = "kelto_argument_error")
  expect_error(kelto_cut(fit, 7), class = "kelto_argument_error")
  # library(kelto) leaves stats::cutree as it is
  expect_false(exists("cutree", envir = asNamespace("kelto"), inherits = FALSE))
})
