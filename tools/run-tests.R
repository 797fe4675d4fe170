# Sets everything up and runs the tests: the R tests on kelto built from this
# source tree, the main job, the standalone checks of the native code under
# AddressSanitizer and UBSan, and R CMD check --as-cran on the built tarball
# (skip the check with KELTO_CHECK=false).
#   Rscript tools/run-tests.R
# testthat (and, if they can be had, future and future.apply) go into the
# library that tools/setup.R picks; kelto itself into a temporary library, so
# that the tests never see another installed kelto.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                value = TRUE))), "setup.R"))

root <- project_root()
lib <- user_library()
install_missing(c(testthat = "runs the tests",
                  generics = "kelto imports its tidy(), glance(), augment()"),
                lib)
tryCatch(
  install_missing(c(future = "runs the tests of parallel folds",
                    future.apply = "runs the tests of parallel folds",
                    ggplot2 = "runs the tests of the autoplot() pictures"),
                  lib),
  error = function(e) {
    message("Going on without them (their tests are skipped): ",
            conditionMessage(e))
  })

work <- tempfile("kelto-tests-")
dir.create(work)
tarball <- build_kelto(root, work)
test_lib <- file.path(work, "library")
dir.create(test_lib)
install_kelto(root, test_lib, tarball)
.libPaths(c(test_lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))

# The R tests run on the copy in the tarball, so that nothing they write lands
# in the source tree.
utils::untar(tarball, exdir = work)
library(testthat)
options(testthat.summary.max_reports = 50L)
library(kelto, lib.loc = test_lib)
results <- as.data.frame(testthat::test_dir(
  file.path(work, "kelto", "tests", "testthat"), package = "kelto",
  load_package = "installed", reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("\ntests: %d passed, %d failed, %d skipped\n",
            passed, failed, sum(results$skipped)))

# The main job runs to its end on the build under test (its output is not
# compared: the tests hold the numbers).
main_ok <- run_main_job(root, file.path(work, "main-job")) == 0L
if (!main_ok) cat("The main job (tools/main-job.R) failed.\n")

# The standalone checks, built with the C++ compiler that R uses.
native_ok <- TRUE
if (nzchar(Sys.which("sh"))) {
  cxx <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX17"),
                 stdout = TRUE)
  Sys.setenv(CXX = cxx)
  native_ok <- system2("sh", shQuote(file.path(root, "tests", "native",
                                               "build.sh"))) == 0L
  if (!native_ok) cat("The standalone native checks failed.\n")
} else {
  cat("native checks skipped: no sh to run tests/native/build.sh\n")
}

# The sections of a check log that end in WARNING or ERROR, less the warning
# of a machine without the checkbashisms script (which only says that the
# shell scripts could not be read for non-portable code).
check_problems <- function(log) {
  sections <- split(log, cumsum(grepl("^\\* ", log)))
  bad <- Filter(function(s) grepl("(WARNING|ERROR)$", s[1]), sections)
  only_no_bashisms <- function(s) {
    notice <- grepl("checkbashisms|Writing R Extensions|^manual\\.$|pandoc",
                    s[-1])
    grepl("WARNING$", s[1]) && !nzchar(Sys.which("checkbashisms")) &&
      all(notice)
  }
  if (any(vapply(bad, only_no_bashisms, logical(1)))) {
    cat("R CMD check: no checkbashisms on this machine, so configure and",
        "cleanup were not read for non-portable shell code\n")
  }
  unlist(Filter(Negate(only_no_bashisms), bad), use.names = FALSE)
}

check_ok <- TRUE
if (!identical(tolower(Sys.getenv("KELTO_CHECK")), "false")) {
  # The tests ran above; the check covers the rest (docs, examples, code).
  # The incoming checks stay off-line.
  Sys.setenv("_R_CHECK_FORCE_SUGGESTS_" = "false",
             "_R_CHECK_CRAN_INCOMING_REMOTE_" = "false")
  owd <- setwd(work)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "check", "--as-cran", "--no-manual", "--no-tests",
                      shQuote(tarball)))
  setwd(owd)
  problems <- check_problems(readLines(file.path(work, "kelto.Rcheck",
                                                 "00check.log")))
  check_ok <- status == 0L && length(problems) == 0L
  if (!check_ok) {
    cat("R CMD check found problems:\n", paste(problems, collapse = "\n"),
        "\n")
  }
}
unlink(work, recursive = TRUE)

quit(status = if (failed == 0L && main_ok && native_ok && check_ok) 0L else 1L)
