# The bootstrap of the grouping: replicates that resample each group's own
# observations, shares and Jaccard overlaps against hand-derived values,
# and the same answer under every plan.

# Three levels ten noise sd apart, three groups on each.
separated_data <- function(n = 40) {
  set.seed(3)
  truth <- rep(1:3, each = 3)
  g <- factor(rep(paste0("g", 1:9), each = n))
  list(y = 10 * truth[as.integer(g)] + rnorm(9 * n), g = g, truth = truth)
}

test_that("well-separated levels share clusters within and never between", {
  d <- separated_data()
  gr <- kelto_groups(d$y, d$g)
  expect_true(same_partition(gr$cluster, d$truth))
  set.seed(1)
  stab <- kelto_stability(gr, B = 40, progress = FALSE)
  same <- outer(d$truth, d$truth, "==")
  expect_identical(dim(stab$pairs), c(9L, 9L))
  expect_identical(dimnames(stab$pairs), list(levels(d$g), levels(d$g)))
  expect_true(all(stab$pairs[!same] == 0))
  expect_true(all(diag(stab$pairs) == 1))
  expect_gt(mean(stab$pairs[same]), 0.8)
  expect_true(all(stab$clusters$stability > 0.75))
  # The shares and overlaps against their definitions, replicate by
  # replicate.
  reps <- stab$replicates
  expect_identical(dim(reps), c(40L, 9L))
  naive <- Reduce(`+`, lapply(seq_len(40), function(r) {
    outer(reps[r, ], reps[r, ], "==")
  })) / 40
  expect_equal(stab$pairs, naive, ignore_attr = TRUE)
  chosen <- split(levels(d$g), gr$cluster)
  for (r in c(1, 17, 40)) {
    found <- split(levels(d$g), reps[r, ])
    best <- vapply(chosen, function(a) {
      max(vapply(found, function(b) {
        length(intersect(a, b)) / length(union(a, b))
      }, numeric(1)))
    }, numeric(1))
    expect_equal(stab$jaccard[r, ], best, ignore_attr = TRUE)
  }
  expect_identical(stab$nclusters,
                   apply(reps, 1, function(v) length(unique(v))))
})

test_that("shares, overlaps and reappearances match hand-derived values", {
  stats <- kelto:::newFrame(label = letters[1:5], mean = 1:5,
                            size = rep(2L, 5), variance = rep(1, 5))
  object <- list(cluster = setNames(c(1L, 1L, 2L, 2L, 3L), letters[1:5]),
                 stats = stats)
  replicates <- rbind(c(1L, 1L, 2L, 2L, 3L),   # the chosen grouping
                      c(1L, 1L, 1L, 2L, 2L),   # {a, b, c} {d, e}
                      c(1L, 2L, 2L, 3L, 3L))   # {a} {b, c} {d, e}
  stab <- kelto:::stabilityResult(object, replicates, NULL)
  expect_equal(stab$pairs["a", ], c(a = 1, b = 2/3, c = 1/3, d = 0, e = 0))
  expect_equal(stab$pairs["d", "e"], 2/3)
  # {a, b}: 1, 2/3, 1/2; {c, d}: 1, 1/3 (both), 1/3; {e}: 1, 1/2, 1/2
  expect_equal(stab$jaccard, rbind(c(1, 1, 1), c(2/3, 1/3, 1/2),
                                   c(1/2, 1/3, 1/2)), ignore_attr = TRUE)
  expect_equal(stab$clusters$stability, c(13/18, 5/9, 2/3))
  expect_equal(stab$clusters$exact, rep(1/3, 3))
  expect_equal(stab$clusters$dissolved, c(1/3, 2/3, 2/3))
  expect_identical(stab$clusters$members, c("a, b", "c, d", "e"))
  s <- summary(stab)$groups
  expect_equal(s$within, c(2/3, 2/3, 1/3, 1/3, NA))
  expect_identical(s$nearest, c("c", "c", "b", "e", "d"))
  expect_equal(s$nearest.share, c(1/3, 2/3, 2/3, 2/3, 2/3))
})

test_that("pair shares taken in blocks of replicates count every pair", {
  # Replicates this wide go one per block; gaps in the numbering too.
  set.seed(8)
  replicates <- rbind(sample(2000L, 2100L, replace = TRUE),
                      sample(c(1L, 5L, 9L), 2100L, replace = TRUE),
                      rep(3L, 2100L))
  shares <- kelto:::pairShares(replicates, NULL)
  naive <- (outer(replicates[1, ], replicates[1, ], "==") +
              outer(replicates[2, ], replicates[2, ], "==") + 1) / 3
  expect_identical(unname(shares), naive)
})

test_that("replicates resample each group's own observations uniformly", {
  # Digits that a resampled sum decodes into the counts of each value.
  y <- c(1, 30000, 10, 7, 300000, 100, 1000, 3e6)
  g <- factor(c("a", "b", "a", "c", "b", "a", "a", "b"))
  set.seed(5)
  draws <- kelto:::drawReplicates(y, as.integer(g), 3L, 2000L)
  decode <- function(total, n) {
    counts <- integer(n)
    for (i in seq_len(n)) {
      counts[i] <- total %% 10
      total <- total %/% 10
    }
    counts
  }
  check <- function(k, values, scale) {
    n <- length(values)
    counts <- vapply(seq_len(2000), function(r) {
      decode(round(draws$mean[k, r] * n / scale), n)
    }, numeric(n))
    expect_true(all(colSums(counts) == n))
    expect_equal(rowMeans(counts), rep(1, n), tolerance = 0.1)
    r <- 7
    resample <- rep(values, counts[, r])
    expect_equal(draws$variance[k, r], var(resample))
  }
  check(1L, c(1, 10, 100, 1000), 1)
  check(2L, c(30000, 300000, 3e6), 30000)
  expect_true(all(draws$mean[3, ] == 7) && all(draws$variance[3, ] == 0))
  # replicate r does not depend on how many follow it
  set.seed(5)
  fewer <- kelto:::drawReplicates(y, as.integer(g), 3L, 10L)
  expect_identical(fewer$mean, draws$mean[, 1:10])
})

test_that("widened replicates carry the data's noise on average", {
  # Over all n^n equally likely resamples of a group, the widened variance
  # averages to the group's variance and the widened mean's squared
  # distance from the group mean to its variance over n.
  y <- c(2, 3, 7, 11)
  n <- length(y)
  picks <- as.matrix(expand.grid(rep(list(seq_len(n)), n)))
  resampled <- matrix(y[picks], ncol = n)
  draws <- list(mean = matrix(rowMeans(resampled), 1L),
                variance = matrix(apply(resampled, 1L, var), 1L))
  stats <- data.frame(mean = mean(y), size = n, variance = var(y))
  wide <- kelto:::widenReplicates(draws, stats)
  expect_equal(mean(wide$variance), var(y))
  expect_equal(mean((wide$mean - mean(y))^2), var(y) / n)
  # A group of one observation stays as it is.
  one <- kelto:::widenReplicates(list(mean = matrix(5, 1L),
                                      variance = matrix(0, 1L)),
                                 data.frame(mean = 5, size = 1L, variance = 0))
  expect_identical(one$mean, matrix(5, 1L))
})

test_that("every plan and the same seed give the same replicates", {
  d <- separated_data(10)
  gr <- kelto_groups(d$y, d$g)
  set.seed(7)
  first <- kelto_stability(gr, B = 25, progress = FALSE)
  set.seed(7)
  again <- kelto_stability(gr, B = 25, progress = FALSE)
  expect_identical(again$replicates, first$replicates)
  expect_identical(again$pairs, first$pairs)
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(7)
  parallel <- kelto_stability(gr, B = 25, progress = FALSE)
  expect_identical(parallel$replicates, first$replicates)
  expect_identical(parallel$clusters, first$clusters)
})

test_that("the cluster table carries each cluster's stability", {
  gr <- kelto_groups(count ~ spray, data = InsectSprays)
  set.seed(2)
  stab <- kelto_stability(gr, B = 10, progress = FALSE)
  table <- cluster_table(stab)
  plain <- cluster_table(gr)
  expect_identical(attr(table, "lambda"), attr(plain, "lambda"))
  expect_identical(table[names(plain)], plain, ignore_attr = "lambda")
  row <- match(table$members, stab$clusters$members)
  expect_identical(table$stability, stab$clusters$stability[row])
  expect_identical(table[c("exact", "dissolved")],
                   stab$clusters[row, c("exact", "dissolved")],
                   ignore_attr = "row.names")
  expect_identical(tidy(stab), stab$clusters)
})

test_that("the pictures draw on any device and leave its settings", {
  d <- separated_data(5)
  set.seed(4)
  stab <- kelto_stability(kelto_groups(d$y, d$g), B = 5, progress = FALSE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  before <- graphics::par("mar")
  expect_invisible(plot(stab))
  expect_invisible(plot(stab, labels = FALSE, border = "black"))
  expect_identical(graphics::par("mar"), before)
  expect_error(plot(stab, labels = NA), "'labels'")
  expect_output(print(stab), "5 replicates")
  expect_output(print(summary(stab)), "nearest")
  skip_if_not_installed("ggplot2")
  picture <- ggplot2::autoplot(stab)
  expect_s3_class(picture, "ggplot")
  expect_silent(ggplot2::ggplot_build(picture))
})

test_that("a grouping of summaries is bootstrapped from normal replicates", {
  # Over many replicates the normal draws carry each group's mean and
  # variance, with the pooled variance for a group of one observation.
  stats <- data.frame(label = c("a", "b", "c"), mean = c(1, 5, 9),
                      size = c(4L, 9L, 1L), variance = c(2, 0.5, 0))
  set.seed(3)
  draws <- kelto:::drawNormalReplicates(stats, 20000L)
  pooled <- (3 * 2 + 8 * 0.5) / 11
  expect_equal(rowMeans(draws$mean), stats$mean, tolerance = 0.01)
  expect_equal(apply(draws$mean, 1L, var), c(2 / 4, 0.5 / 9, pooled),
               tolerance = 0.03)
  expect_equal(rowMeans(draws$variance), c(2, 0.5, 0), tolerance = 0.02)
  # Well-separated levels from summaries alone: shares near 1 within and 0
  # between, as from the observations.
  d <- separated_data(10)
  st <- kelto_groups(d$y, d$g)$stats
  fromStats <- kelto_groups(kelto_stats(st$mean, st$size, st$variance,
                                        labels = st$label))
  set.seed(4)
  stab <- kelto_stability(fromStats, B = 40, progress = FALSE)
  expect_identical(stab$resampling, "normal")
  same <- outer(clusters(fromStats), clusters(fromStats), "==")
  expect_true(all(stab$pairs[!same] < 0.05))
  expect_gt(mean(stab$pairs[same]), 0.8)
  expect_output(print(stab), "as normal observations would give them")
})

test_that("bad bootstrap arguments are named", {
  gr <- kelto_groups(count ~ spray, data = InsectSprays)
  cases <- list(
    list(quote(kelto_stability(gr, B = 1)), "'B'"),
    list(quote(kelto_stability(gr, B = 10.5)), "'B'"),
    list(quote(kelto_stability(gr, B = NA)), "'B'"),
    list(quote(kelto_stability(gr, B = c(10, 20))), "'B'"),
    list(quote(kelto_stability(gr, B = "20")), "'B'"),
    list(quote(kelto_stability(gr, B = Inf)), "'B'"),
    list(quote(kelto_stability(gr, progress = NA)), "'progress'"),
    list(quote(kelto_stability(gr, b = 10)), "unknown argument: b"),
    list(quote(kelto_stability(kelto(count ~ spray, data = InsectSprays))),
         "kelto_groups"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "kelto_argument_error",
                 info = deparse(case[[1]]))
  }
  y <- c(1, 2, 8, 9, 9.5)
  expect_error(kelto_stability(kelto_groups(y, factor(1:5)), B = 5),
               "every group", class = "kelto_argument_error")
  expect_warning(kelto_stability(kelto_groups(y, factor(c(1, 1, 2, 3, 3))),
                                 B = 5, progress = FALSE),
                 "1 group of one observation",
                 class = "kelto_stability_warning")
})
