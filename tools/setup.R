# Shared set-up of the project commands (tools/run-main.R, tools/run-tests.R,
# tools/make-pictures.R): picks the library to install into, installs the
# packages that are missing from CRAN, and builds and installs kelto.
#
# Nothing is written into the source tree: kelto is built as a tarball in a
# temporary directory (R CMD build works on its own copy of the sources) and
# installed from there.

project_root <- function() {
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file) == 1L) normalizePath(file.path(dirname(file), ".."))
  else normalizePath(".")
}

cores <- function() {
  n <- parallel::detectCores()
  if (is.na(n)) 1L else max(1L, n)
}

# The library that missing packages and kelto go into: the directory that
# KELTO_LIB names, else R's user library (R_LIBS_USER). Created if missing,
# and put first on the library path of this session and of the R processes
# it starts. The site library is used only when KELTO_LIB names it.
user_library <- function() {
  lib <- Sys.getenv("KELTO_LIB")
  origin <- "KELTO_LIB"
  if (!nzchar(lib)) {
    lib <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep,
                    fixed = TRUE)[[1]][1]
    origin <- "R's user library, R_LIBS_USER"
  }
  if (is.na(lib) || !nzchar(lib)) {
    stop("R has no user library: set KELTO_LIB to the directory to install ",
         "packages into", call. = FALSE)
  }
  lib <- path.expand(lib)
  if (!dir.exists(lib) && !dir.create(lib, recursive = TRUE)) {
    stop("cannot create the library ", lib, ": set KELTO_LIB to a ",
         "directory you may write to", call. = FALSE)
  }
  if (file.access(lib, 2L) != 0L) {
    stop("cannot write to the library ", lib, ": set KELTO_LIB to a ",
         "directory you may write to", call. = FALSE)
  }
  lib <- normalizePath(lib)
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  # Packages from source, kelto among them, compile their files in parallel.
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
    Sys.setenv(MAKEFLAGS = paste0("-j", cores()))
  }
  message("Library: ", lib, " (", origin, "; set KELTO_LIB to use another)")
  lib
}

# The repositories that R is set up with, with the main CRAN mirror where
# none is chosen.
cran_repos <- function() {
  repos <- getOption("repos")
  if (length(repos) == 0L) repos <- c(CRAN = "@CRAN@")
  repos[repos == "@CRAN@"] <- "https://cloud.r-project.org"
  repos
}

# The packages that kelto's DESCRIPTION lists under `fields`, without their
# versions (and without R itself).
description_packages <- function(root, fields) {
  values <- read.dcf(file.path(root, "DESCRIPTION"), fields = fields)[1L, ]
  names <- unlist(strsplit(values[!is.na(values)], ","))
  names <- trimws(sub("\\(.*", "", names))
  setdiff(names[nzchar(names)], "R")
}

# The library of user_library(), with the packages that kelto needs to be
# built and loaded installed there where they are missing.
kelto_library <- function(root) {
  lib <- user_library()
  needed <- description_packages(root, c("Depends", "Imports", "LinkingTo"))
  install_missing(stats::setNames(rep("kelto needs it (DESCRIPTION)",
                                      length(needed)), needed), lib)
  lib
}

# `needs` names each package with the reason it is needed. The missing ones
# are downloaded with the packages they depend on (that are missing too).
# Whether a package is there is asked without loading it, and whether the
# installed ones load is asked of a fresh R process: this session may hold
# older versions of their dependencies that the installation has replaced.
install_missing <- function(needs, lib) {
  is_missing <- !nzchar(vapply(names(needs), function(p) {
    system.file(package = p)
  }, character(1)))
  missing <- needs[is_missing]
  if (length(missing) == 0L) return(invisible())
  repos <- cran_repos()
  message("Downloading from ", paste(repos, collapse = ", "), " into ", lib,
          ", with the packages they need:\n",
          paste0("  ", names(missing), ": ", missing, collapse = "\n"))
  install.packages(names(missing), lib = lib, repos = repos, Ncpus = cores())
  still <- names(missing)[!vapply(names(missing), loads, logical(1))]
  if (length(still) > 0L) {
    stop("could not install: ", paste(still, collapse = ", "), call. = FALSE)
  }
}

# Whether a fresh R process (with this session's library path) loads `package`.
loads <- function(package) {
  code <- sprintf("quit(status = !requireNamespace('%s', quietly = TRUE))",
                  package)
  system2(file.path(R.home("bin"), "Rscript"),
          c("--vanilla", "-e", shQuote(code))) == 0L
}

run_r <- function(args) {
  status <- system2(file.path(R.home("bin"), "R"), args)
  if (status != 0L) {
    stop("R ", paste(args, collapse = " "), " failed", call. = FALSE)
  }
}

# Builds the source tarball of kelto in `dir` and returns its path; with
# `vignettes`, R CMD build builds the vignettes too (with knitr and
# markdown, no pandoc), which needs the suggested packages they use.
build_kelto <- function(root, dir, vignettes = FALSE) {
  owd <- setwd(dir)
  on.exit(setwd(owd))
  run_r(c("CMD", "build", if (!vignettes) "--no-build-vignettes",
          "--no-manual", shQuote(root)))
  file.path(dir, list.files(dir, pattern = "^kelto_.*\\.tar\\.gz$"))
}

# Installs kelto into `lib`, from a tarball or else from one built on the spot.
install_kelto <- function(root, lib, tarball = NULL) {
  if (is.null(tarball)) {
    build_dir <- tempfile("kelto-build-")
    dir.create(build_dir)
    on.exit(unlink(build_dir, recursive = TRUE))
    tarball <- build_kelto(root, build_dir)
  }
  message("Installing kelto into ", lib)
  run_r(c("CMD", "INSTALL", "--no-multiarch",
          paste0("--library=", shQuote(lib)), shQuote(tarball)))
}

# Runs tools/main-job.R in a fresh R process; its pictures go to `dir`.
run_main_job <- function(root, dir) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  system2(file.path(R.home("bin"), "Rscript"),
          c("--vanilla", shQuote(file.path(root, "tools", "main-job.R")),
            shQuote(normalizePath(dir))))
}
