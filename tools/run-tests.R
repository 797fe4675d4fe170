# Sets everything up and runs the tests, then R CMD check on the built
# package (skip the check with KELTO_CHECK=false).
#   Rscript tools/run-tests.R

local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  here <- if (length(file) == 1L) dirname(file) else "tools"
  source(file.path(here, "setup.R"), local = FALSE)
})

root <- project_root()
lib <- writable_library()
install_missing(c("Rcpp", "generics", "testthat"), lib)
# Only the tests of parallel folds and of the ggplot2 pictures need these;
# they are skipped without them.
tryCatch(install_missing(c("future", "future.apply", "ggplot2"), lib),
         error = function(e) message("Going on without them: ",
                                     conditionMessage(e)))

# A private library for the package under test, so that the tests never see
# an older installed kelto.
test_lib <- tempfile("kelto-lib-")
dir.create(test_lib)
install_kelto(root, test_lib)
.libPaths(c(test_lib, .libPaths()))

library(testthat)
options(testthat.summary.max_reports = 50L)
library(kelto, lib.loc = test_lib)
results <- as.data.frame(testthat::test_dir(
  file.path(root, "tests", "testthat"), package = "kelto",
  load_package = "installed", reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("\ntests: %d passed, %d failed, %d skipped\n",
            passed, failed, sum(results$skipped)))

check_ok <- TRUE
if (!identical(tolower(Sys.getenv("KELTO_CHECK")), "false")) {
  build_dir <- tempfile("kelto-check-")
  dir.create(build_dir)
  owd <- setwd(build_dir)
  run_r(c("CMD", "build", "--no-build-vignettes", shQuote(root)))
  tarball <- list.files(build_dir, pattern = "^kelto_.*\\.tar\\.gz$")
  # The tests ran above; the check covers the rest (docs, examples, code).
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = ":"),
             "_R_CHECK_FORCE_SUGGESTS_" = "false")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "check", "--no-manual", "--no-tests", tarball))
  log <- readLines(file.path(build_dir, "kelto.Rcheck", "00check.log"))
  problems <- grep("(ERROR|WARNING)$", log, value = TRUE)
  check_ok <- status == 0L && length(problems) == 0L
  if (!check_ok) {
    cat("R CMD check found problems:\n", paste(problems, collapse = "\n"),
        "\n")
  }
  setwd(owd)
}

quit(status = if (failed == 0L && check_ok) 0L else 1L)
