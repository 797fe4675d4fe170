# Every worked case of the four entries must come out bit for bit: tables,
# errors, cross-validation errors and the console text under "verbose".

source(test_path("fixtures", "entry-cases.R"), local = TRUE)

call_entry <- function(case) {
  a <- case$args
  switch(case$entry,
    noSplit = .Call("noSplit", a$means, a$variances, as.integer(a$sizes),
                    a$opts, PACKAGE = "kelto"),
    withSplit = .Call("withSplit", a$means, a$variances, a$sizes, a$opts,
                      PACKAGE = "kelto"),
    noSplitcv = .Call("noSplitcv", a$means, a$variances, as.integer(a$sizes),
                      a$test_means, as.integer(a$test_sizes), a$opts,
                      PACKAGE = "kelto"),
    Splitcv = .Call("Splitcv", a$means, a$variances, a$sizes, a$test_means,
                    a$test_sizes, a$opts, PACKAGE = "kelto")
  )
}

# Runs the entry, returning its value or its error message and what it
# printed on the console.
run_case <- function(case) {
  value <- NULL
  error <- NULL
  console <- paste(capture.output(
    tryCatch(value <- call_entry(case),
             error = function(e) error <<- conditionMessage(e))
  ), collapse = "\n")
  list(value = value, error = error, console = console)
}

expect_same_table <- function(actual, expected, label) {
  expect_s3_class(actual, "data.frame")
  expect_identical(names(actual), names(expected), label = label)
  for (column in names(expected)) {
    expect_identical(as.numeric(actual[[column]]), expected[[column]],
                     label = paste(label, column))
  }
}

# capture.output splits the console text at line breaks and drops the last
# one, so the expected text is compared in the same form.
as_captured <- function(text) {
  paste(strsplit(text, "\n", fixed = TRUE)[[1]], collapse = "\n")
}

for (i in seq_along(entry_cases)) {
  case <- entry_cases[[i]]
  label <- sprintf("case %d (%s, %s)", i, case$entry, case$args$opts$weights)
  test_that(paste("worked", label), {
    out <- run_case(case)
    exp <- case$expected
    expect_identical(out$console, as_captured(exp$console), label = label)
    if (!is.null(exp$error)) {
      expect_identical(out$error, exp$error, label = label)
      return()
    }
    expect_null(out$error, label = label)
    if (!is.null(exp$err)) {
      expect_identical(out$value, exp$err, label = label)
      return()
    }
    expect_identical(names(out$value), c("res", "pred"))
    expect_same_table(out$value$res, exp$res, paste(label, "res"))
    if (is.list(exp$pred)) {
      expect_same_table(out$value$pred, exp$pred, paste(label, "pred"))
    } else {
      expect_identical(out$value$pred, 0L, label = label)
    }
  })
}
