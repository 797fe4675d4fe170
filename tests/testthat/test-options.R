# Reading the option list and converting the arguments, through both
# no-split entries.

fit_error <- function(opts, means = c(1, 2, 3), sizes = c(1L, 2L, 3L)) {
  tryCatch({
    .Call("noSplit", means, 0, sizes, opts, PACKAGE = "kelto")
    NA_character_
  }, error = conditionMessage)
}
cv_error <- function(opts, means = c(1, 2, 3), sizes = c(1L, 2L, 3L),
                     test_means = c(1, 2, 3), test_sizes = c(1L, 1L, 1L)) {
  tryCatch({
    .Call("noSplitcv", means, 0, sizes, test_means, test_sizes, opts,
          PACKAGE = "kelto")
    NA_character_
  }, error = conditionMessage)
}
without <- function(opts, key) opts[names(opts) != key]

test_that("faulty options fail with the conversion messages", {
  base <- ns_opts(lambdalist = c(1, 0))
  cases <- list(
    list(unname(base), "index out of bounds"),
    list(without(base, "epsilon"), "index out of bounds"),
    list(without(base, "weights"), "index out of bounds"),
    list(modifyList(base, list(weights = c("default", "laplace"))),
         "expecting a single value"),
    list(modifyList(base, list(weights = 1)), "expecting a string"),
    list(modifyList(base, list(gamma = c(1, 2))), "expecting a single value"),
    list(modifyList(base, list(gamma = "1")), "not compatible with requested type"),
    list(modifyList(base, list(gamma = list(1))), "not compatible with requested type"),
    list(modifyList(base, list(epsilon = numeric(0))), "expecting a single value"),
    list(modifyList(base, list(W = 0)), "not a matrix"),
    list(modifyList(base, list(W = array(0, c(1, 1, 1)))), "not a matrix"),
    list(modifyList(base, list(W = matrix("a"))), "not compatible with requested type"),
    list(modifyList(base, list(lambdalist = "1")), "not compatible with requested type"),
    list(modifyList(base, list(verbose = c(TRUE, FALSE))), "expecting a single value")
  )
  for (case in cases) {
    expect_identical(fit_error(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  base$lambdalist <- NULL
  expect_identical(fit_error(c(base, list(lambdalist = NULL))),
                   "not compatible with requested type")
})

test_that("data arguments that cannot be numbers are refused", {
  opts <- ns_opts()
  expect_identical(fit_error(opts, means = c("1", "2")),
                   "not compatible with requested type")
  expect_identical(fit_error(opts, sizes = list(1, 2, 3)),
                   "not compatible with requested type")
  expect_identical(cv_error(opts, test_means = NULL),
                   "not compatible with requested type")
  expect_identical(cv_error(opts, test_sizes = function() 1),
                   "not compatible with requested type")
})

test_that("each entry reports the first faulty key in its own reading order", {
  # noSplit reads "verbose" before "W"; noSplitcv never reads "verbose"
  opts <- ns_opts(verbose = "yes", W = 0)
  expect_identical(fit_error(opts), "not compatible with requested type")
  expect_identical(cv_error(opts), "not a matrix")
  # noSplitcv reads "epsilon" before "W"; noSplit reads "W" first
  opts <- ns_opts(epsilon = c(1, 2), W = 0)
  expect_identical(fit_error(opts), "not a matrix")
  expect_identical(cv_error(opts), "expecting a single value")
  # noSplitcv needs "epsilon" too, but not "verbose"
  expect_identical(cv_error(without(ns_opts(), "epsilon")), "index out of bounds")
  expect_identical(cv_error(without(ns_opts(), "verbose"), test_sizes = 0:2),
                   NA_character_)
})

test_that("look-up takes the first exact name and ignores the rest", {
  ref <- ns_fit(c(1, 2, 4), c(1, 2, 3), ns_opts(lambdalist = c(1, 0.5)))
  opts <- c(ns_opts(lambdalist = c(1, 0.5)),
            list(weights = "no such scheme", Weights = 1, gammas = "x",
                 lambdalist = "x", other = NULL))
  expect_identical(ns_fit(c(1, 2, 4), c(1, 2, 3), opts), ref)
  # names are compared exactly: "Weights" alone does not count
  opts <- ns_opts()
  names(opts)[1] <- "Weights"
  expect_identical(fit_error(opts), "index out of bounds")
})

test_that("scalar options coerce from every atomic numeric type", {
  means <- c(0, 1, 3)
  ref <- ns_fit(means, c(1, 2, 3), ns_opts(weights = "laplace", gamma = 2))
  for (gamma in list(2L, 2 + 0i, as.raw(2))) {
    expect_identical(
      ns_fit(means, c(1, 2, 3), ns_opts(weights = "laplace", gamma = gamma)),
      ref, info = class(gamma))
  }
  expect_identical(
    ns_fit(means, c(1, 2, 3), ns_opts(weights = "adaptive", gamma = TRUE)),
    ns_fit(means, c(1, 2, 3), ns_opts(weights = "adaptive", gamma = 1)))
  # "lambdalist" and "W" coerce too
  expect_identical(ns_fit(means, c(1, 2, 3), ns_opts(lambdalist = c(2L, 0L))),
                   ns_fit(means, c(1, 2, 3), ns_opts(lambdalist = c(2, 0))))
  W <- matrix(c(0L, 1L, 2L, 1L, 0L, 3L, 2L, 3L, 0L), 3)
  expect_identical(ns_fit(means, c(1, 2, 3), ns_opts(weights = "personal", W = W)),
                   ns_fit(means, c(1, 2, 3),
                          ns_opts(weights = "personal", W = W * 1.0)))
})

test_that("data arguments coerce like the options", {
  ref <- ns_fit(c(1, 2, 4), c(1L, 2L, 3L))
  expect_identical(.Call("noSplit", c(1L, 2L, 4L), 0, c(1.9, 2.2, 3.7),
                         ns_opts(), PACKAGE = "kelto"), ref)
  expect_identical(.Call("noSplit", c(1, 2, 4), FALSE, c(TRUE, TRUE, TRUE),
                         ns_opts(), PACKAGE = "kelto"),
                   ns_fit(c(1, 2, 4), c(1L, 1L, 1L)))
})

# The exact bytes printed while `expr` runs (line ends included).
console_text <- function(expr) {
  file <- tempfile()
  on.exit(unlink(file))
  sink(file)
  tryCatch(force(expr), finally = sink())
  size <- file.size(file)
  if (size == 0) "" else readChar(file, size, useBytes = TRUE)
}

test_that("\"verbose\" prints the progress messages; NA counts as true", {
  # "Calculating Slopes" and the last message end without a line break
  with_pred <- paste0("Starting on 3 groups \ngamma = 0.500000 \n",
                      "Calculating SlopesFusing groups \n",
                      "Creating result and prediction Dataframe.")
  without_pred <- sub("result and prediction", "result", with_pred)
  fit <- function(...) ns_fit(c(1, 2, 4), c(1, 2, 3), ns_opts(gamma = 0.5, ...))
  expect_identical(console_text(fit(verbose = NA, lambdalist = 1)), with_pred)
  expect_identical(console_text(fit(verbose = 3L)), without_pred)
  expect_identical(console_text(fit(verbose = 0)), "")
  # noSplitcv prints nothing whatever the list says
  expect_identical(console_text(
    ns_cv(c(1, 2, 4), c(1, 2, 3), c(1, 2, 4), c(1, 1, 1),
          ns_opts(verbose = TRUE, lambdalist = c(0, 1)))), "")
})

test_that("an option argument that is not a list goes through as.list", {
  opts <- ns_opts(lambdalist = c(1, 0))
  ref <- ns_fit(c(1, 2, 4), c(1, 2, 3), opts)
  expect_identical(ns_fit(c(1, 2, 4), c(1, 2, 3), list2env(opts)), ref)
  # a data frame is a list already; its column names are the keys
  frame <- data.frame(weights = "default", gamma = 0, verbose = FALSE,
                      epsilon = 0, lambdalist = 1)
  frame$W <- matrix(0, 1, 1)
  expect_identical(ns_fit(c(1, 2, 4), c(1, 2, 3), frame),
                   ns_fit(c(1, 2, 4), c(1, 2, 3), ns_opts(lambdalist = 1)))
  # as.list of a symbol is an unnamed list: every key is missing
  expect_identical(fit_error(quote(x)), "index out of bounds")
  setClass("KeltoNoList", representation(x = "numeric"), where = environment())
  expect_identical(fit_error(new("KeltoNoList", x = 1)),
                   "could not convert using R function : as.list")
  expect_identical(cv_error(new("KeltoNoList", x = 1)),
                   "could not convert using R function : as.list")
})

test_that("a failed call leaves R working and the arguments untouched", {
  means <- c(1, 2, 4)
  sizes <- c(1L, 2L, 3L)
  before <- list(means, sizes)
  for (i in 1:3) expect_error(ns_fit(means, sizes, ns_opts(W = 0)), "not a matrix")
  expect_identical(list(means, sizes), before)
  expect_identical(nrow(ns_fit(means, sizes)$res), 5L)
})
