# Runs the R tests of a directory on the kelto that comes first on the
# library path, prints "tests: N passed, F failed, S skipped" and exits with
# status 1 when a test fails. Called by tools/run-tests.R.
#   Rscript tools/test-kelto.R <directory of the tests>

library(testthat)
options(testthat.summary.max_reports = 50L)
library(kelto)
results <- as.data.frame(test_dir(
  commandArgs(trailingOnly = TRUE)[1], package = "kelto",
  load_package = "installed", reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("\ntests: %d passed, %d failed, %d skipped\n",
            passed, failed, sum(results$skipped)))
quit(status = if (failed == 0L) 0L else 1L)
