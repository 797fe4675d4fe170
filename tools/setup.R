# Shared set-up of the two project commands (tools/run-main.R and
# tools/run-tests.R): finds a library that we may write to, installs the
# packages that are missing from CRAN (through the repository that R is
# configured with), and installs kelto itself from this source tree.

project_root <- function() {
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file) == 1L) normalizePath(file.path(dirname(file), ".."))
  else normalizePath(".")
}

writable_library <- function() {
  for (lib in .libPaths()) {
    if (file.access(lib, 2L) == 0L) return(lib)
  }
  lib <- Sys.getenv("R_LIBS_USER")
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  lib
}

install_missing <- function(packages, lib) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1),
                              quietly = TRUE)]
  if (length(missing) == 0L) return(invisible())
  repos <- getOption("repos")
  if (is.null(repos) || any(repos == "@CRAN@")) {
    stop("no CRAN repository is set: set one with options(repos = ...) ",
         "in your .Rprofile and run this again", call. = FALSE)
  }
  message("Installing from CRAN: ", paste(missing, collapse = ", "))
  install.packages(missing, lib = lib, repos = repos,
                   Ncpus = max(1L, parallel::detectCores() - 1L))
  still <- missing[!vapply(missing, requireNamespace, logical(1),
                           quietly = TRUE)]
  if (length(still) > 0L) {
    stop("could not install: ", paste(still, collapse = ", "), call. = FALSE)
  }
}

run_r <- function(args) {
  status <- system2(file.path(R.home("bin"), "R"), args)
  if (status != 0L) stop("R ", paste(args, collapse = " "), " failed",
                         call. = FALSE)
}

install_kelto <- function(root, lib) {
  message("Installing kelto into ", lib)
  run_r(c("CMD", "INSTALL", "--preclean", "--no-multiarch",
          paste0("--library=", shQuote(lib)), shQuote(root)))
}
