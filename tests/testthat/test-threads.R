# The engine's threads share out work whose parts have no order between
# them: every result must come out the same, bit for bit, at any number of
# threads, and a call without the "threads" key must run as on one thread.

thread_counts <- c(2L, 3L, 4L, 8L)

# Calls run(threads) without the key (NULL), with 1 and with each count,
# and checks that all give what one thread gives.
expect_same_at_all_counts <- function(run, info) {
  one <- run(1L)
  expect_identical(run(NULL), one, info = paste(info, "without the key"))
  for (t in thread_counts)
    expect_identical(run(t), one, info = paste(info, "at", t, "threads"))
  invisible(one)
}

with_threads <- function(opts, threads) {
  if (!is.null(threads)) opts$threads <- threads
  opts
}

test_that("slopes of the pair schemes keep their sums' order over tiles and threads", {
  # Each slope is the sum of the terms of the groups above, added from the
  # top down, minus that of the groups below, added from the bottom up. The
  # sums are written out here in that order, so that a tile or a thread
  # taking its terms in another order changes the last bits. 197 groups
  # make three full bands of tiles and a partial one.
  set.seed(3)
  K <- 197
  m <- sort(rnorm(K))
  n <- sample.int(9L, K, replace = TRUE)
  ordered_slopes <- function(kernel, combine) {
    up <- down <- numeric(K)
    for (k in seq_len(K)) {
      s <- 0
      if (k < K) for (l in K:(k + 1)) s <- combine(n[l], kernel(m[k] - m[l])) + s
      up[k] <- s
      s <- 0
      if (k > 1) for (l in 1:(k - 1)) s <- combine(n[l], kernel(m[l] - m[k])) + s
      down[k] <- s
    }
    up - down
  }
  gamma <- 0.7
  want <- list(
    gaussian = ordered_slopes(function(d) exp((d * d) * (-gamma)), `*`),
    adaptive = ordered_slopes(function(d) abs(d)^gamma, `/`))
  for (scheme in names(want)) {
    for (t in c(1L, 4L)) {
      got <- leaf_rows(ns_fit(m, n, ns_opts(weights = scheme, gamma = gamma,
                                            threads = t))$res)$slope
      expect_identical(got, want[[scheme]], info = paste(scheme, t))
    }
  }
})

test_that("every entry gives the same bits at any thread count", {
  # Large enough that every part is shared out: several bands of pair
  # tiles, prediction tables of several row chunks, fold errors over
  # several ranges of levels.
  set.seed(17)
  K <- 645
  m <- sort(rnorm(K))
  n <- sample.int(9L, K, replace = TRUE)
  v <- rexp(K) + 0.2
  tm <- m + rnorm(K, sd = 0.2)
  tn <- sample.int(4L, K, replace = TRUE)
  A <- matrix(rexp(K * K), K)
  W <- A + t(A)
  for (scheme in c("default", "gaussian", "adaptive", "welch", "personal")) {
    base <- ns_opts(weights = scheme, gamma = 0.7, W = W)
    top <- max(ns_fit(m, n, base, variances = v)$res$lambda)
    up <- sort(c(0, runif(300, 0, 1.2 * top), top))
    expect_same_at_all_counts(function(t) {
      ns_fit(m, n, with_threads(modifyList(base, list(lambdalist = rev(up))), t),
             variances = v)
    }, paste("noSplit", scheme))
    expect_same_at_all_counts(function(t) {
      ns_cv(m, n, tm, tn, with_threads(modifyList(base, list(lambdalist = up)), t),
            variances = v)
    }, paste("noSplitcv", scheme))
  }

  # The general path: rows per member and level, errors of every member.
  K <- 120
  m <- sort(runif(K, -1, 1))
  n <- sample.int(3L, K, replace = TRUE)
  v <- rexp(K) + 0.2
  tm <- m + rnorm(K, sd = 0.2)
  tn <- sample.int(4L, K, replace = TRUE)
  base <- ws_opts(K, "gaussian", gamma = 2, mxSplitSize = 10L, epsilon = 1e-8)
  top <- max(with_split(m, v, n, base)$res$lambda)
  up <- sort(c(0, runif(600, 0, 1.2 * top)))
  fit <- expect_same_at_all_counts(function(t) {
    with_split(m, v, n, with_threads(modifyList(base, list(lambdalist = rev(up))), t))
  }, "withSplit")
  expect_gt(nrow(fit$pred), 2^16)  # the fixture spans several row chunks
  expect_same_at_all_counts(function(t) {
    split_cv(m, v, n, tm, tn, with_threads(modifyList(base, list(lambdalist = up)), t))
  }, "Splitcv")
})

test_that("the path with checks on levels is the same at any thread count, and exact", {
  # With the relative tolerance the checks of large clusters run ahead of
  # the path on other threads, on the clusters it is foreseen to make, and
  # the upper part of a large split beside the lower one: the outcome must
  # not depend on how well the path was foreseen. At 1 000 groups these
  # fixtures have chains of large fusions and splits of parts of 48 groups
  # and more.
  K <- 1000
  set.seed(1)
  m <- sort(rnorm(K))
  n <- as.double(sample(2:40, K, TRUE))
  v <- rchisq(K, 3)
  for (scheme in c("ttest", "gaussian")) {
    opts <- modifyList(ws_opts(K, scheme, W = matrix(0, 1, 1)),
                       list(tolerance = 1e-10, nodes = TRUE))
    fit <- expect_same_at_all_counts(function(t) {
      with_split(m, v, n, with_threads(opts, t))
    }, paste("withSplit with the tolerance", scheme))
    if (scheme == "ttest") {
      parts <- fit$nodes$size[fit$nodes$kind == 2L]
      expect_gt(sum(parts >= 48L), 0L)
    }
    path <- kelto:::finishPath(kelto:::generalPath(fit$res, fit$nodes, K))$path
    problem <- list(mean = m, size = n, variance = v, W = NULL)
    cert <- kelto:::certifyPath(path, problem,
                                list(weights = scheme, gamma = 1, threads = 4L))
    expect_lt(cert$violation, 1e-10, label = scheme)
  }
})

test_that("a path's values and fold errors are the same at any thread count", {
  set.seed(23)
  K <- 900
  fit <- kelto_stats(rnorm(K) * 2, sample.int(9L, K, replace = TRUE),
                     weights = "gaussian", split = FALSE)
  levels <- sort(runif(300, 0, 1.1 * max(fit$nodes$start)))
  rows <- sample.int(K)
  test_means <- rnorm(K)
  test_sizes <- rexp(K)
  expect_same_at_all_counts(function(t) {
    kelto:::nativeValues(fit$nodes, levels, rows, TRUE, threads = t)
  }, "pathValues")
  expect_same_at_all_counts(function(t) {
    kelto:::nativeErrors(fit$nodes, levels, test_means, test_sizes,
                         threads = t)
  }, "pathErrors")
})

test_that("a thread count must be a whole number of at least 1", {
  for (bad in list(0L, -2L, NA_integer_, 0.5)) {
    expect_error(ns_fit(1:3, c(1, 1, 1), ns_opts(threads = bad)),
                 "threads: the number of threads must be at least 1",
                 fixed = TRUE, info = deparse(bad))
  }
  for (bad in list(0, 1.5, NA, "2", c(1, 2), Inf)) {
    expect_error(kelto_threads(bad),
                 "'threads' must be one whole number of at least 1",
                 fixed = TRUE, info = deparse(bad))
  }
  old <- options(kelto.threads = 0)
  on.exit(options(old))
  expect_error(kelto_threads(),
               "option 'kelto.threads' must be one whole number of at least 1",
               fixed = TRUE)
})

test_that("the default thread count honours the limits R sessions set", {
  vars <- c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS", "_R_CHECK_LIMIT_CORES_")
  saved_env <- Sys.getenv(vars, unset = NA)
  saved_opt <- options(kelto.threads = NULL, mc.cores = NULL)
  on.exit({
    for (v in vars) {
      if (is.na(saved_env[[v]])) Sys.unsetenv(v) else
        do.call(Sys.setenv, setNames(list(saved_env[[v]]), v))
    }
    options(saved_opt)
  })
  Sys.unsetenv(vars)
  cores <- kelto_threads()
  expect_true(is.integer(cores) && cores >= 1L)
  cases <- list(
    list(env = c(OMP_THREAD_LIMIT = "1"), want = 1L),
    list(env = c(OMP_NUM_THREADS = "2,1"), want = min(cores, 2L)),
    list(env = c(OMP_NUM_THREADS = "junk"), want = cores),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), want = min(cores, 2L)),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "false"), want = cores),
    list(env = character(0), mc.cores = 1L, want = 1L))
  for (case in cases) {
    Sys.unsetenv(vars)
    if (length(case$env)) do.call(Sys.setenv, as.list(case$env))
    options(mc.cores = case$mc.cores)
    expect_identical(kelto_threads(), case$want, info = deparse(case))
  }
  options(mc.cores = NULL)
  Sys.unsetenv(vars)
  # An option set through kelto_threads() wins over the default; NULL
  # returns to it.
  expect_null(kelto_threads(3))
  expect_identical(kelto_threads(), 3L)
  expect_identical(kelto_threads(NULL), 3L)
  expect_identical(kelto_threads(), cores)
})

test_that("the R functions give the same fits at any thread count", {
  set.seed(31)
  K <- 300
  means <- rnorm(K)
  sizes <- sample(2:9, K, TRUE)
  variances <- rchisq(K, 2)
  for (scheme in c("gaussian", "adaptive", "ttest")) {
    fits <- lapply(c(1, 3), function(t) {
      kelto_stats(means, sizes, variances, weights = scheme, threads = t)
    })
    expect_identical(fits[[1]]$nodes, fits[[2]]$nodes, label = scheme)
    expect_identical(fits[[1]]$path, fits[[2]]$path, label = scheme)
  }
  d <- data.frame(y = rnorm(400), g = sample(letters, 400, TRUE))
  cvs <- lapply(c(1, 4), function(t) {
    set.seed(2)
    cv.kelto(y ~ g, data = d, weights = "gaussian", threads = t)
  })
  expect_identical(cvs[[1]]$cvraw, cvs[[2]]$cvraw)
  expect_error(kelto_stats(means, sizes, threads = 0),
               class = "kelto_argument_error")
})

test_that("group totals are the same at any thread count", {
  set.seed(8)
  K <- 333
  problem <- list(mean = sort(rnorm(K)), size = sample(1:5, K, TRUE),
                  variance = rep(1, K))
  for (scheme in c("gaussian", "adaptive", "welch")) {
    one <- kelto:::nativeGroupTotals(problem, scheme, 0.7, NULL, threads = 1L)
    several <- kelto:::nativeGroupTotals(problem, scheme, 0.7, NULL,
                                         threads = 5L)
    expect_identical(one, several, label = scheme)
    # the totals are the rows of the weights, added in order
    w <- kelto:::pairWeights(problem, scheme, 0.7, NULL, bindTies = FALSE)
    expect_equal(one, rowSums(w), tolerance = 1e-13, label = scheme)
  }
})

test_that("a fit lowers only the default count, where threads cost more than they share", {
  old <- options(kelto.threads = NULL)
  on.exit(options(old))
  general <- list(algorithm = "general", weights = "ttest", threads = NULL)
  tree <- list(algorithm = "nosplit", weights = "default", threads = NULL)
  cores <- kelto:::defaultThreads()
  expect_identical(kelto:::fitThreads(general, 999L), 1L)
  expect_identical(kelto:::fitThreads(general, 2500L), min(cores, 2L))
  expect_identical(kelto:::fitThreads(tree, 1e6L), 1L)
  expect_identical(kelto:::fitThreads(modifyList(tree, list(weights = "gaussian")),
                                      50L), cores)
  # A count the user set is used as it is.
  expect_identical(kelto:::fitThreads(modifyList(general, list(threads = 3L)),
                                      50L), 3L)
  options(kelto.threads = 5)
  expect_identical(kelto:::fitThreads(general, 50L), 5L)
  expect_identical(kelto:::fitThreads(tree, 50L), 5L)
  # A faulty option is an error even where no thread would start.
  options(kelto.threads = 0)
  expect_error(kelto_stats(c(1, 2), c(3, 4)),
               "option 'kelto.threads' must be one whole number of at least 1",
               fixed = TRUE)
})
