# Sets everything up and runs the main job: a fit on a data set that ships
# with R, printing the fusion path and writing two pictures.
#   Rscript tools/run-main.R [directory for the pictures]
# kelto goes into the library that tools/setup.R picks (R's user library, or
# KELTO_LIB); nothing else needs downloading. The pictures go to the
# directory given, by default kelto's folder in R's per-user cache.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                value = TRUE))), "setup.R"))

out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) {
  out <- if (exists("R_user_dir", asNamespace("tools"))) {
    tools::R_user_dir("kelto", "cache")
  } else {
    tempfile("kelto-main-", tmpdir = dirname(tempdir()))
  }
}

root <- project_root()
lib <- kelto_library(root)
install_kelto(root, lib)

quit(status = run_main_job(root, out))
