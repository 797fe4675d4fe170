# Sets everything up and runs the tests: the R tests on kelto built (with its
# vignette) from this source tree, the main job, the standalone checks of the
# native code under AddressSanitizer and UBSan, and R CMD check --as-cran on
# the built tarball (skip the check with KELTO_CHECK=false).
#   Rscript tools/run-tests.R
# What kelto needs, testthat and (if they can be had) the other packages
# that DESCRIPTION suggests go into the library that tools/setup.R picks;
# kelto itself into a temporary library, so that the tests never see another
# installed kelto.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                value = TRUE))), "setup.R"))

root <- project_root()
lib <- kelto_library(root)
install_missing(c(testthat = "runs the tests"), lib)
# The other suggested packages only widen the tests: without them, the tests
# that use them are skipped. duckdb is used where it is installed but never
# installed here: its build takes a long time, and SQLite covers the same
# code.
optional <- setdiff(description_packages(root, "Suggests"),
                    c("testthat", "duckdb"))
tryCatch(
  install_missing(stats::setNames(rep("suggested: some tests use it",
                                      length(optional)), optional), lib),
  error = function(e) {
    message("Going on without them (their tests are skipped): ",
            conditionMessage(e))
  })

work <- tempfile("kelto-tests-")
dir.create(work)
tarball <- build_kelto(root, work, vignettes = TRUE)
test_lib <- file.path(work, "library")
dir.create(test_lib)
install_kelto(root, test_lib, tarball)
.libPaths(c(test_lib, .libPaths()))
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))

# The R tests run on the copy in the tarball, so that nothing they write lands
# in the source tree, and in a fresh R process, which loads every package as
# the set-up above has left the libraries.
utils::untar(tarball, exdir = work)
tests_ok <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(file.path(root, "tools",
                                                     "test-kelto.R")),
                      shQuote(file.path(work, "kelto", "tests",
                                        "testthat")))) == 0L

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
  # The vignette is HTML, so the size checks of PDFs have nothing to read;
  # without qpdf the check still warns that it could not run them.
  if (any(grepl("qpdf.{0,3} is needed", log))) {
    cat("R CMD check: no qpdf on this machine, so the sizes of PDFs under",
        "inst/doc (there are none) were not checked\n")
  }
  unlist(Filter(Negate(only_no_bashisms), bad), use.names = FALSE)
}

check_ok <- TRUE
if (!identical(tolower(Sys.getenv("KELTO_CHECK")), "false")) {
  # The tests ran above; the check covers the rest (docs, examples, code).
  # The check stays off-line: no incoming checks against CRAN, and no asking
  # a time server whether the files' dates lie in the future.
  Sys.setenv("_R_CHECK_FORCE_SUGGESTS_" = "false",
             "_R_CHECK_CRAN_INCOMING_REMOTE_" = "false",
             "_R_CHECK_SYSTEM_CLOCK_" = "false")
  # The PDF manual where LaTeX is installed.
  manual <- if (!nzchar(Sys.which("pdflatex"))) {
    cat("R CMD check: no pdflatex on this machine, so no PDF manual\n")
    "--no-manual"
  }
  owd <- setwd(work)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "check", "--as-cran", manual, "--no-tests",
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

quit(status = if (tests_ok && main_ok && native_ok && check_ok) 0L else 1L)
