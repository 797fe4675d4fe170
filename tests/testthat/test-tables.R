# Observations in a database table: the fit and the cross-validation equal
# those on the collected data frame, the sums are stable, bad tables are
# clear errors. On SQLite always (RSQLite), on DuckDB where it is installed.

backends <- function() {
  out <- list()
  if (requireNamespace("RSQLite", quietly = TRUE)) {
    out$sqlite <- function() DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  }
  if (requireNamespace("duckdb", quietly = TRUE)) {
    out$duckdb <- function() DBI::dbConnect(quiet_duckdb())
  }
  out
}

# A DuckDB driver that says nothing about where it keeps its extensions.
quiet_duckdb <- function(...) {
  if ("shared_home" %in% names(formals(duckdb::duckdb))) {
    duckdb::duckdb(..., shared_home = FALSE)
  } else {
    duckdb::duckdb(...)
  }
}

skip_without_tables <- function() {
  for (p in c("DBI", "dbplyr", "dplyr", "RSQLite")) skip_if_not_installed(p)
}

# Runs `check(tbl, backend)` on `d` written to every backend.
each_backend <- function(d, check) {
  for (backend in names(backends())) {
    con <- backends()[[backend]]()
    DBI::dbWriteTable(con, "d", d)
    check(dplyr::tbl(con, "d"), backend)
    DBI::dbDisconnect(con)
  }
}

# chickwts with a few missing responses and groups, and a response far from
# 0 against its spread.
table_data <- function() {
  d <- chickwts
  d$feed <- as.character(d$feed)
  d$weight[c(3, 20, 41)] <- NA
  d$feed[c(5, 60)] <- NA
  d$far <- 1e9 + d$weight / 1000
  d$code <- match(d$feed, sort(unique(d$feed))) * 10
  d
}

test_that("a fit on a table equals the fit on the collected data", {
  skip_without_tables()
  d <- table_data()
  each_backend(d, function(tbl, backend) {
    cases <- list(list(weight ~ feed), list(weight ~ code),
                  list(weight ~ feed, weights = "welch"),
                  list(weight ~ feed, subset = quote(weight > cutoff)))
    cutoff <- 200
    for (case in cases) {
      args <- case[-1L]
      on_table <- do.call(kelto, c(list(case[[1L]], data = tbl), args))
      on_frame <- do.call(kelto, c(list(case[[1L]], data = d), args))
      info <- paste(backend, deparse(case))
      expect_equal(on_table$groups, on_frame$groups, tolerance = 1e-12,
                   info = info)
      expect_equal(on_table$lambda, on_frame$lambda, tolerance = 1e-10,
                   info = info)
      # (a subset that is NA leaves a row out in the database, while
      # model.frame() counts it as missing)
      if (is.null(args$subset)) {
        expect_identical(on_table$dropped, on_frame$dropped, info = info)
      }
    }
    # the variances around a mean of 1e9: the naive sum of squares would
    # leave nothing of them
    fit <- kelto(far ~ feed, data = tbl)
    truth <- tapply(d$far, d$feed, var, na.rm = TRUE)
    expect_equal(fit$groups$variance, as.vector(truth[fit$groups$label]),
                 tolerance = 1e-9, info = backend)
    expect_output(print(fit), "5 observations deleted due to missingness")
  })
})

test_that("cross-validation on a table equals it on the collected folds", {
  skip_without_tables()
  d <- table_data()
  each_backend(d, function(tbl, backend) {
    set.seed(11)
    cv <- cv.kelto(weight ~ feed, data = tbl, nfolds = 4)
    rows <- as.data.frame(dplyr::collect(cv$foldid))
    expect_identical(nrow(rows), sum(complete.cases(d[c("weight", "feed")])))
    # within every group the folds differ in size by at most one
    spread <- apply(table(rows$feed, rows$fold), 1L, function(n) diff(range(n)))
    expect_true(all(spread <= 1L), info = backend)
    on_frame <- cv.kelto(weight ~ feed, data = rows, foldid = rows$fold,
                         lambda = cv$lambda)
    expect_equal(cv$curves, on_frame$curves, tolerance = 1e-10,
                 info = backend)
    expect_equal(cv$fit$groups, on_frame$fit$groups, tolerance = 1e-12)
    # the folds come from R's random numbers
    set.seed(11)
    again <- cv.kelto(weight ~ feed, data = tbl, nfolds = 4)
    expect_identical(again$cvraw, cv$cvraw)
    expect_output(print(cv), "5 observations deleted")
  })
})

test_that("bad tables are errors of kelto's classes", {
  skip_without_tables()
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  d <- data.frame(y = c(1, 2, 3, 4), g = c("a", "a", "b", NA), s = "x")
  DBI::dbWriteTable(con, "d", d)
  # a column of bytes (a BLOB), which the database groups but R cannot label
  DBI::dbExecute(con, "ALTER TABLE d ADD COLUMN b BLOB")
  DBI::dbExecute(con, "UPDATE d SET b = X'0102'")
  tbl <- dplyr::tbl(con, "d")
  cases <- list(
    list(quote(kelto(y ~ h, data = tbl)), "kelto_argument_error", "'h'"),
    list(quote(kelto(y ~ b, data = tbl)), "kelto_argument_error", "'b'"),
    list(quote(kelto(s ~ g, data = tbl)), "kelto_argument_error", "numeric"),
    list(quote(kelto(log(y) ~ g, data = tbl)), "kelto_argument_error",
         "mutate"),
    list(quote(kelto(y ~ g, data = tbl, na.action = na.fail)),
         "kelto_argument_error", "missing values"),
    list(quote(kelto(y ~ g, data = tbl, gama = 2)), "kelto_argument_error",
         "gama"),
    list(quote(cv.kelto(y ~ g, data = tbl, foldid = 1:3)),
         "kelto_argument_error", "foldid"),
    list(quote(kelto(y ~ g, data = dplyr::mutate(tbl, y = nosuchfun(y)))),
         "kelto_database_error", "database"))
  for (case in cases) {
    expect_error(eval(case[[1L]]), case[[3L]], class = case[[2L]],
                 info = deparse(case[[1L]]))
  }
  DBI::dbDisconnect(con)
  expect_error(kelto(y ~ g, data = tbl), "closed",
               class = "kelto_database_error")
})

test_that("missing values are left out as lm() leaves them", {
  d <- table_data()
  kept <- d[complete.cases(d[c("weight", "feed")]), ]
  fit <- kelto(weight ~ feed, data = d)
  expect_equal(fit$groups, kelto(weight ~ feed, data = kept)$groups)
  expect_identical(fit$dropped, 5L)
  expect_identical(fit$na.action,
                   stats::na.action(stats::lm(weight ~ feed, data = d)))
  expect_output(print(fit), "(5 observations deleted due to missingness)",
                fixed = TRUE)
  excluded <- kelto(weight ~ feed, data = d, na.action = "na.exclude")
  expect_identical(excluded$dropped, 5L)
  # na.exclude pads fitted values and residuals as lm() does
  expect_identical(which(is.na(residuals(excluded, lambda = 0))),
                   which(!complete.cases(d[c("weight", "feed")])))
  expect_equal(unname(fitted(excluded, lambda = 0)),
               unname(fitted(stats::lm(weight ~ feed, data = d,
                                       na.action = na.exclude))))
  expect_error(kelto(weight ~ feed, data = d, na.action = na.fail),
               class = "kelto_argument_error")
  old <- options(na.action = "na.fail")
  on.exit(options(old))
  expect_error(kelto(weight ~ feed, data = d), class = "kelto_argument_error")
  expect_error(cv.kelto(weight ~ feed, data = d),
               class = "kelto_argument_error")
  options(old)
  # interactions keep what was left out; so does kelto_groups()
  ab <- kelto(breaks ~ wool:tension,
              data = transform(warpbreaks, breaks = replace(breaks, 2, NA)))
  expect_identical(ab$dropped, 1L)
  expect_silent(kelto_groups(weight ~ feed, data = d))
  set.seed(2)
  expect_output(print(cv.kelto(weight ~ feed, data = d, nfolds = 3)),
                "5 observations deleted")
})

test_that("the grouping of a table equals that of the collected data", {
  skip_without_tables()
  d <- table_data()
  local <- kelto_groups(weight ~ feed, data = d, na.action = na.omit)
  each_backend(d, function(tbl, backend) {
    remote <- kelto_groups(weight ~ feed, data = tbl, na.action = na.omit)
    expect_identical(clusters(remote), clusters(local), info = backend)
    expect_equal(coef(remote), coef(local), info = backend)
    expect_equal(remote$sigma, local$sigma, info = backend)
    expect_identical(remote$dropped, local$dropped, info = backend)
    set.seed(1)
    stab <- kelto_stability(remote, B = 5, progress = FALSE)
    expect_identical(stab$resampling, "normal", info = backend)
  })
})
