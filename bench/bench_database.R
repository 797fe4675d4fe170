# Fits from a database table against collect-then-fit, timed in the same
# process: N rows in K groups written to a DuckDB file (or SQLite, where
# duckdb is not installed, or when asked) by the database itself, so that
# the rows never pass through R; then kelto() and cv.kelto() on the lazy
# table, and the same on the data frame that collect() brings into R. For
# each: the seconds and how far R's heap grew during the call (gc()'s "max
# used", cells and vectors together, after a reset, less what the heap held
# before), as ratios to the collect-then-fit reference; and kelto_stats()
# on the K summaries alone, the heap that the fit itself needs.
#   Rscript bench/bench_database.R [duckdb|sqlite] [N] [K]
# KELTO_LIB may name the library that holds the kelto build to time.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)
args <- commandArgs(trailingOnly = TRUE)
backend <- if (length(args) >= 1L) args[[1L]] else
  if (requireNamespace("duckdb", quietly = TRUE)) "duckdb" else "sqlite"
N <- if (length(args) >= 2L) as.numeric(args[[2L]]) else 1e7
K <- if (length(args) >= 3L) as.integer(args[[3L]]) else 1e4L
stopifnot(backend %in% c("duckdb", "sqlite"))

file <- tempfile(fileext = paste0(".", backend))
con <- if (backend == "duckdb") {
  quiet <- "shared_home" %in% names(formals(duckdb::duckdb))
  DBI::dbConnect(if (quiet) duckdb::duckdb(file, shared_home = FALSE) else
    duckdb::duckdb(file))
} else {
  DBI::dbConnect(RSQLite::SQLite(), file)
}

# Group k (0..K-1) has mean 1000 + k / 100 (so that neighbours fuse) and
# uniform noise of sd about 1 around it: values of about 10^3, where plain
# sums of squares would already lose digits.
rows <- format(N, scientific = FALSE)
sql <- if (backend == "duckdb") {
  sprintf(paste("CREATE TABLE obs AS SELECT (i %% %d)::INTEGER AS g,",
                "1000 + (i %% %d) / 100.0 + (random() - 0.5) * 3.4641",
                "AS y FROM range(%s) t(i)"), K, K, rows)
} else {
  sprintf(paste("CREATE TABLE obs AS WITH RECURSIVE r(i) AS",
                "(SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < %s - 1)",
                "SELECT i %% %d AS g, 1000 + (i %% %d) / 100.0 +",
                "(random() / 9223372036854775807.0) * 1.7320",
                "AS y FROM r"), rows, K, K)
}
made <- system.time(DBI::dbExecute(con, sql))[["elapsed"]]
tbl <- dplyr::tbl(con, "obs")
cat(sprintf("%s file: %s rows in %d groups, written in %.1f s\n", backend,
            rows, K, made))

# Seconds of `expr` and how far R's heap grew above what it held before
# (Mb): the peak of gc()'s "max used" less the "used" at the start.
measure <- function(expr) {
  before <- sum(gc(reset = TRUE)[, 2L])
  seconds <- system.time(value <- expr)[["elapsed"]]
  peak <- sum(gc()[, 6L]) - before
  list(seconds = seconds, peak = peak, value = value)
}

# A first small query loads the code of dbplyr and the driver, which
# would count in the heap of the first measure otherwise.
invisible(kelto(y ~ g, data = dplyr::filter(tbl, g < 3L)))
base <- sum(gc(reset = TRUE)[, 2L])
fitTable <- measure(kelto(y ~ g, data = tbl))
set.seed(1)
cvTable <- measure(cv.kelto(y ~ g, data = tbl, nfolds = 10))
fitFrame <- measure(kelto(y ~ g, data = dplyr::collect(tbl)))
set.seed(1)
cvFrame <- measure(cv.kelto(y ~ g, data = dplyr::collect(tbl), nfolds = 10))
stopifnot(isTRUE(all.equal(fitTable$value$groups, fitFrame$value$groups,
                           tolerance = 1e-9)))
# What the fit itself holds: the same path from the K group summaries.
groups <- fitTable$value$groups
fitStats <- measure(kelto_stats(groups$mean, groups$size, groups$variance,
                                groups$label))

cat(sprintf("R heap before the calls: %.1f Mb\n", base))
report <- function(name, table, frame) {
  cat(sprintf(paste("%-16s table %7.2f s, heap +%8.1f Mb | collect %7.2f s,",
                    "heap +%8.1f Mb | time ratio %.3f, memory ratio %.4f\n"),
              name, table$seconds, table$peak, frame$seconds, frame$peak,
              table$seconds / frame$seconds, table$peak / frame$peak))
}
report("kelto()", fitTable, fitFrame)
report("cv.kelto(10)", cvTable, cvFrame)
cat(sprintf("kelto_stats() on the K summaries alone: %.2f s, heap +%.1f Mb\n",
            fitStats$seconds, fitStats$peak))
DBI::dbDisconnect(con, shutdown = TRUE)
unlink(file)
