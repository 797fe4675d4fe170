# Observations that live in a database: a dbplyr lazy table. Everything the
# path needs from the observations is each group's count, mean and sum of
# squared deviations (and, for cross-validation, the same per fold), so the
# database computes those in one grouped query and only one row per group
# (and fold) reaches R; from there a table goes through the same code as a
# data frame.
#
# The sums are taken around each group's mean, computed by the database in
# the same query (a grouped subquery joined back to the rows): the sum of
# squares around a shift far from the data loses the variance to
# cancellation, and around the group's own mean it is as exact as R's var().
# Only translations that the common backends share are used (joins,
# grouped sums, ROW_NUMBER and a running SUM over windows, integer
# arithmetic on BIGINT), so that SQLite, DuckDB, PostgreSQL and Spark
# (sparklyr's tables are dbplyr tables) run the same query.

# Whether `data` is a dbplyr lazy table (any DBI backend, or sparklyr's).
isLazyTable <- function(data) inherits(data, "tbl_lazy")

#' Group summaries of a database table
#'
#' Internal: the one step that turns the observations of a lazy table into
#' the group summaries the path is fitted from, for every function that
#' takes a table.
#'
#' @param data a dbplyr lazy table.
#' @param formula \code{response ~ group}, two column names of \code{data}.
#' @param nfolds \code{NULL} for the summaries of all observations, or the
#'   number of folds to draw in the database within each group.
#' @param naAction the \code{na.action} function of the call.
#' @param subset an expression (a call) that filters the rows, or
#'   \code{NULL}; the database evaluates it, with the R values it names
#'   taken from \code{env}.
#' @param env the environment of the caller.
#' @return A list: \code{stats} (label, mean, size, variance of every group,
#'   in the order of the labels), \code{dropped} (rows left out for missing
#'   values), \code{response} and \code{group} (the column names); with
#'   \code{nfolds}, also \code{folds}, a list of \code{size}, \code{sum} and
#'   \code{squares} (groups x folds: counts, sums and sums of squares of the
#'   deviations from \code{shift}, each group's mean) and \code{table}, the
#'   lazy table of the rows with their fold (column \code{fold}, or
#'   \code{kelto_fold} when \code{fold} is the response or the group).
#' @noRd
tableSummaries <- function(data, formula, nfolds = NULL,
                           naAction = stats::na.omit, subset = NULL,
                           env = parent.frame()) {
  names <- tableVariables(formula, data)
  if (!is.null(subset)) {
    # evaluated where the caller wrote it, so that its R values are found
    data <- tryCatch(eval(bquote(dplyr::filter(.(data), .(subset))), env),
                     error = function(e) {
                       argumentError("'subset' cannot be evaluated on the ",
                                     "table: ", conditionMessage(e))
                     })
  }
  base <- dplyr::transmute(data, kelto_y = !!as.name(names[1L]),
                           kelto_g = !!as.name(names[2L]))
  checkTableResponse(base, names[1L])
  draw <- if (!is.null(nfolds)) drawTableFolds(nfolds)
  query <- summaryQuery(base, draw)
  sums <- fetchTable(query$sums, "summarise the table by group")
  checkTableGroups(sums$kelto_g, names[2L])
  out <- collectedSummaries(sums, naAction, nfolds)
  out$response <- names[1L]
  out$group <- names[2L]
  if (!is.null(nfolds)) {
    fold <- if ("fold" %in% names) "kelto_fold" else "fold"
    out$table <- dplyr::transmute(query$rows, !!names[1L] := .data$kelto_y,
                                  !!names[2L] := .data$kelto_g,
                                  !!fold := .data$kelto_fold)
  }
  out
}

# The response and group columns of `formula`, checked against the table
# and its connection.
tableVariables <- function(formula, data) {
  for (package in c("DBI", "dbplyr", "dplyr")) {
    if (!requireNamespace(package, quietly = TRUE)) {
      argumentError("'data' is a database table: the ", package,
                    " package is needed to query it")
    }
  }
  sides <- if (inherits(formula, "formula") && length(formula) == 3L)
    list(formula[[2L]], formula[[3L]])
  if (is.null(sides) || !all(vapply(sides, is.name, logical(1)))) {
    argumentError("'formula' on a database table must be response ~ group, ",
                  "two column names; compute other terms with ",
                  "dplyr::mutate() on the table first")
  }
  names <- vapply(sides, as.character, character(1))
  con <- dbplyr::remote_con(data)
  valid <- tryCatch(DBI::dbIsValid(con), error = function(e) TRUE)
  if (!isTRUE(valid)) {
    databaseError("the connection of 'data' is closed: open it again and ",
                  "make the table anew")
  }
  columns <- tryCatch(colnames(data), error = function(e) {
    databaseError("cannot read the columns of 'data': ", conditionMessage(e))
  })
  absent <- setdiff(names, columns)
  if (length(absent)) {
    argumentError("'formula' names ", paste0("'", absent, "'",
                                             collapse = " and "),
                  ", which the table 'data' does not hold (its columns: ",
                  paste(utils::head(columns, 10L), collapse = ", "),
                  if (length(columns) > 10L) ", ...", ")")
  }
  names
}

# The type of the response, read from one row that holds one (a table
# made by a query may declare no types, so an empty result says nothing):
# it must be numeric, since a database may sum text as numbers.
checkTableResponse <- function(base, name) {
  one <- fetchTable(utils::head(dplyr::filter(base, !is.na(.data$kelto_y)),
                                1L), "read the response")
  y <- one$kelto_y
  if (nrow(one) > 0L && !(is.numeric(y) || inherits(y, "integer64"))) {
    argumentError("the response '", name, "' of the table must be ",
                  "numeric, not ", class(y)[1L])
  }
}

# The group values as the database returns them must be of a type whose
# values R can label.
checkTableGroups <- function(values, name) {
  if (!(is.atomic(values) || is.factor(values)) || is.complex(values) ||
      is.raw(values)) {
    argumentError("the grouping column '", name, "' is of a type (",
                  class(values)[1L], ") whose values cannot label groups; ",
                  "cast it to text or numbers with dplyr::mutate()")
  }
}

# The constants of the deal of rows to folds, drawn from R's random numbers
# (set.seed() makes them reproducible). Within each group the rows are
# ranked by the response (the sums of a fold depend only on the values it
# receives, so rows tied in the response may take each other's places),
# each rank is sent through maps modulo the prime p whose constants are
# drawn here, and the rows, in the order of the results, are dealt to the
# folds in turn; the deal goes on from group to group, from a random start,
# so that the folds also have nearly equal sizes overall.
drawTableFolds <- function(nfolds) {
  checkFoldCount(nfolds)
  prime <- 2147483647L
  list(nfolds = as.integer(nfolds), prime = prime,
       a = sample.int(prime - 1L, 1L), b = sample.int(prime - 1L, 1L) - 1L,
       c = sample.int(prime - 1L, 1L), d = sample.int(prime - 1L, 1L) - 1L,
       start = sample.int(nfolds, 1L) - 1L)
}

# The lazy queries: `sums` the per-group (and per-fold) counts and sums of
# deviations from each group's mean, plus one row per group that lost rows
# to missing values (fold 0, their count in `n`); `rows` the kept rows with
# their fold.
summaryQuery <- function(base, draw) {
  groups <- dplyr::summarise(
    dplyr::group_by(base, .data$kelto_g), rows = dplyr::n(),
    size = sum(ifelse(is.na(.data$kelto_y), 0L, 1L), na.rm = TRUE),
    shift = mean(.data$kelto_y, na.rm = TRUE), .groups = "drop")
  kept <- dplyr::filter(base, !is.na(.data$kelto_y))
  if (is.null(draw)) {
    rows <- dplyr::inner_join(kept, dplyr::select(groups, "kelto_g", "shift"),
                              by = "kelto_g")
    rows <- dplyr::mutate(rows, kelto_fold = 1L)
  } else {
    # Where each group's deal starts: the rows of the groups before it.
    starts <- dplyr::mutate(dbplyr::window_order(groups, .data$kelto_g),
                            first = cumsum(.data$size) - .data$size)
    rows <- dplyr::inner_join(kept, dplyr::select(starts, "kelto_g", "shift",
                                                  "first"), by = "kelto_g")
    rows <- dplyr::group_by(rows, .data$kelto_g)
    rows <- dplyr::mutate(dbplyr::window_order(rows, .data$kelto_y),
                          kelto_rank = dplyr::row_number())
    # An affine map, a square and an affine map again, in BIGINT (each
    # product stays below 2^62): the ranks in an order with no lattice
    # pattern, ties of the square broken by the rank.
    rows <- dplyr::mutate(rows, kelto_key =
      (as.integer64(.data$kelto_rank) * !!draw$a + !!draw$b) %% !!draw$prime)
    rows <- dplyr::mutate(rows, kelto_key =
      ((.data$kelto_key * .data$kelto_key) %% !!draw$prime * !!draw$c +
         !!draw$d) %% !!draw$prime)
    rows <- dplyr::mutate(dbplyr::window_order(rows, .data$kelto_key,
                                               .data$kelto_rank),
                          kelto_deal = dplyr::row_number())
    rows <- dplyr::ungroup(rows)
    rows <- dplyr::mutate(rows, kelto_fold = (.data$first + .data$kelto_deal +
                                                !!draw$start) %%
                            !!draw$nfolds + 1L)
  }
  deviation <- quote(kelto_y - shift)
  sums <- dplyr::summarise(
    dplyr::group_by(rows, .data$kelto_g, .data$kelto_fold), n = dplyr::n(),
    s1 = sum(!!deviation, na.rm = TRUE),
    s2 = sum((!!deviation) * (!!deviation), na.rm = TRUE),
    shift = min(.data$shift, na.rm = TRUE), .groups = "drop")
  lost <- dplyr::filter(groups, .data$rows > .data$size | is.na(.data$kelto_g))
  lost <- dplyr::transmute(lost, kelto_g = .data$kelto_g, kelto_fold = 0L,
                           n = .data$rows - ifelse(is.na(.data$kelto_g), 0L,
                                                   .data$size),
                           s1 = 0, s2 = 0, shift = 0)
  list(sums = dplyr::union_all(sums, lost), rows = rows)
}

# Runs a lazy query, with the database's failures as errors of kelto's
# classes.
fetchTable <- function(query, what) {
  tryCatch(as.data.frame(dplyr::collect(query)), error = function(e) {
    databaseError("the database could not ", what, ": ",
                  conditionMessage(e))
  })
}

# The fetched sums as group summaries (in the order of the labels, as
# factor() sorts them) and, with folds, the per-fold sums.
collectedSummaries <- function(sums, naAction, nfolds) {
  lost <- sums$kelto_fold == 0
  dropped <- sum(as.double(sums$n[lost]))
  if (dropped > 0) checkTableMissing(naAction)
  sums <- sums[!lost, , drop = FALSE]
  if (nrow(sums) == 0L) {
    argumentError("the table 'data' holds no observation without missing ",
                  "values")
  }
  labels <- unique(sums$kelto_g)
  group <- factor(labels)
  if (nlevels(group) < length(labels)) {
    argumentError("the grouping column holds distinct values that print ",
                  "alike, so they cannot label groups; cast it to text ",
                  "with dplyr::mutate()")
  }
  row <- match(sums$kelto_g, levels(group))
  K <- nlevels(group)
  F <- if (is.null(nfolds)) 1L else as.integer(nfolds)
  cells <- function(values) {
    out <- matrix(0, K, F)
    out[cbind(row, as.integer(sums$kelto_fold))] <- as.double(values)
    out
  }
  size <- cells(sums$n)
  folds <- list(size = size, sum = cells(sums$s1), squares = cells(sums$s2),
                shift = as.double(sums$shift)[match(seq_len(K), row)])
  if (sum(size) > .Machine$integer.max) {
    argumentError("the table holds more observations than an integer can ",
                  "count")
  }
  total <- shiftedSummaries(rowSums(size), rowSums(folds$sum),
                            rowSums(folds$squares), folds$shift)
  if (!all(is.finite(total$mean)) || !all(is.finite(total$variance))) {
    argumentError("the response holds infinite values")
  }
  stats <- newFrame(label = levels(group), mean = total$mean,
                    size = as.integer(total$size),
                    variance = total$variance)
  if (dropped <= .Machine$integer.max) dropped <- as.integer(dropped)
  out <- list(stats = stats, dropped = dropped)
  if (!is.null(nfolds)) out$folds <- folds
  out
}

# Means, sizes and variances from counts, sums and sums of squares of the
# deviations from `shift` (NA mean, 0 variance for an empty group), as
# groupSummaries() computes them from observations.
shiftedSummaries <- function(n, s1, s2, shift) {
  present <- n > 0
  mean <- ifelse(present, shift + s1 / pmax(n, 1), NA_real_)
  variance <- ifelse(n > 1, pmax(s2 - s1 * s1 / pmax(n, 1), 0) /
                       pmax(n - 1, 1), 0)
  newFrame(mean = mean, size = as.integer(n), variance = variance)
}

# The training and held-out summaries of fold `fold` from the per-fold sums.
tableFoldSummaries <- function(folds, fold) {
  part <- function(columns) {
    shiftedSummaries(rowSums(folds$size[, columns, drop = FALSE]),
                     rowSums(folds$sum[, columns, drop = FALSE]),
                     rowSums(folds$squares[, columns, drop = FALSE]),
                     folds$shift)
  }
  others <- setdiff(seq_len(ncol(folds$size)), fold)
  list(train = part(others), held = part(fold))
}

# Rows with a missing response or group: left out, unless na.action says to
# stop (na.fail) or to keep them (na.pass, which no fit can take).
checkTableMissing <- function(naAction) {
  if (identical(naAction, stats::na.fail)) missingValuesError()
  if (identical(naAction, stats::na.pass)) {
    argumentError("the table holds missing values, which no fit can take; ",
                  "set na.action = na.omit")
  }
}

# The na.action of a formula method's call: as model.frame() finds it, the
# argument when given, else getOption("na.action").
callNaAction <- function(call, env) {
  action <- call$na.action
  if (is.null(action)) action <- getOption("na.action", "na.omit")
  action <- eval(action, env)
  if (is.character(action)) action <- get(action, envir = env,
                                          mode = "function")
  if (!is.function(action)) {
    argumentError("'na.action' must be a function, or the name of one")
  }
  action
}

# A formula method's fit from a lazy table: the group summaries fitted as
# kelto_stats() fits them, with the description of the formula.
tableFit <- function(summaries, ...) {
  allowed <- setdiff(names(formals(kelto_stats)),
                     c("means", "sizes", "variances", "labels"))
  extra <- setdiff(names(list(...)), allowed)
  if (length(extra)) {
    argumentError("unknown argument", if (length(extra) > 1L) "s", ": ",
                  paste(extra, collapse = ", "))
  }
  stats <- summaries$stats
  fit <- kelto_stats(stats$mean, stats$size, stats$variance, stats$label, ...)
  describeTableFit(fit, summaries)
}

describeTableFit <- function(fit, summaries) {
  fit$terms <- stats::terms(stats::reformulate(summaries$group,
                                               summaries$response))
  fit$groupVariable <- summaries$group
  fit$dropped <- summaries$dropped
  fit
}

# cv.kelto() on a lazy table: the folds are drawn in the database and their
# sums fetched in one query; the folds then run as on a data frame.
cvTable <- function(formula, data, naAction, subset, env, call, nfolds = 10L,
                    foldid = NULL, lambda = NULL, relax = TRUE,
                    verbose = FALSE, ...) {
  verbose <- checkFlag(verbose, "verbose")
  relax <- checkFlag(relax, "relax")
  if (!is.null(foldid)) {
    argumentError("'foldid' cannot be given with a database table: its ",
                  "folds are drawn in the database (give 'nfolds'); the ",
                  "result's 'foldid' is the table of the rows with their fold")
  }
  summaries <- tableSummaries(data, formula, nfolds, naAction, subset, env)
  fit <- tableFit(summaries, verbose = verbose, ...)
  fit$call <- call
  folds <- summaries$folds
  present <- which(colSums(folds$size) > 0)
  partOf <- function(fold) tableFoldSummaries(folds, fold)
  cvFolds(fit, present, partOf, lambda, relax, verbose, summaries$table, call)
}

# Errors of the database behind a table: a closed connection, a query the
# backend refuses.
databaseError <- function(...) keltoError("kelto_database_error", ...)

# Names that only dbplyr's translation to SQL reads: the data pronoun, the
# name-setting operator and the cast to BIGINT.
utils::globalVariables(c(".data", ":=", "as.integer64"))
