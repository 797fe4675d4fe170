# Regenerates the pictures of the README (doc/path.png and doc/tree.png) by
# running the main job with doc/ as its picture directory. The only project
# command that writes into the source tree.
#   Rscript tools/make-pictures.R

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                value = TRUE))), "setup.R"))

root <- project_root()
lib <- user_library()
install_kelto(root, lib)

quit(status = run_main_job(root, file.path(root, "doc")))
