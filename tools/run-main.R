# Sets everything up and runs the main job: a fit on a data set that ships
# with R, printing the fusion path and writing the pictures.
#   Rscript tools/run-main.R

local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  here <- if (length(file) == 1L) dirname(file) else "tools"
  source(file.path(here, "setup.R"), local = FALSE)
})

root <- project_root()
lib <- writable_library()
install_missing(c("Rcpp", "generics"), lib)
install_kelto(root, lib)

setwd(root)
status <- system2(file.path(R.home("bin"), "Rscript"),
                  c("--vanilla", shQuote(file.path("tools", "main-job.R"))),
                  env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
quit(status = status)
