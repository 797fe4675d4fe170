# Shared by bench_fixed_cost.R and bench_cv_dispatch.R: loading the build to
# time, timing an R call against a reference in the same process, and
# printing one build's figures, or two builds' side by side.
#
# A script run with --base=LIB (and optionally --lib=LIB, else KELTO_LIB or
# the default library) runs itself once per library in a fresh R process,
# since one process holds one kelto, and prints both builds' ratios side by
# side; without --base it times the one build it loads.

benchArgs <- function() {
  args <- commandArgs(TRUE)
  value <- function(key, default = "") {
    hit <- grep(paste0("^--", key, "="), args, value = TRUE)
    if (length(hit)) sub(paste0("^--", key, "="), "", hit[1L]) else default
  }
  list(base = value("base"), lib = value("lib", Sys.getenv("KELTO_LIB", "")),
       out = value("out"), reps = as.integer(value("reps", "15")))
}

# The library goes first on the search path, so that the workers of a
# multisession plan load the same build.
loadKelto <- function(lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  library(kelto)
  invisible(lib)
}

# Median seconds per call of `mine` and of `reference`, each timed in blocks
# of enough calls for the clock's resolution (about 50 ms a block), the
# blocks of the two interleaved so that a busy machine slows both alike.
timePair <- function(mine, reference, reps = 15L) {
  block <- function(f, inner) {
    t0 <- proc.time()[["elapsed"]]
    for (i in seq_len(inner)) f()
    (proc.time()[["elapsed"]] - t0) / inner
  }
  calls <- function(f) {
    inner <- 1L
    while (block(f, inner) * inner < 0.05 && inner < 1e6) inner <- 2L * inner
    inner
  }
  n <- c(calls(mine), calls(reference))
  t <- matrix(0, reps, 2L)
  for (r in seq_len(reps)) {
    t[r, 1L] <- block(mine, n[1L])
    t[r, 2L] <- block(reference, n[2L])
  }
  c(mine = stats::median(t[, 1L]), reference = stats::median(t[, 2L]))
}

# One row of figures: what was timed, its time and the reference's, and the
# ratio between them.
benchRow <- function(name, reference, times) {
  data.frame(case = name, reference = reference,
             call_us = times[["mine"]] * 1e6,
             reference_us = times[["reference"]] * 1e6,
             ratio = times[["mine"]] / times[["reference"]])
}

# Runs `measure()` (a data frame of benchRow()s) on this build, or on both
# builds in fresh processes under --base, and prints the figures.
runBench <- function(measure) {
  a <- benchArgs()
  script <- thisScript()
  if (!nzchar(a$base)) {
    loadKelto(a$lib)
    rows <- measure(a)
    if (nzchar(a$out)) return(invisible(saveRDS(rows, a$out)))
    print(format(rows, digits = 3L), row.names = FALSE)
    return(invisible(rows))
  }
  one <- function(lib) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(script, paste0("--lib=", lib), paste0("--out=", out),
                        paste0("--reps=", a$reps)))
    if (status != 0L) stop("the run on library '", lib, "' failed")
    readRDS(out)
  }
  before <- one(a$base)
  after <- one(a$lib)
  both <- data.frame(case = after$case, reference = after$reference,
                     before_us = before$call_us, before_ratio = before$ratio,
                     after_us = after$call_us,
                     reference_us = after$reference_us,
                     after_ratio = after$ratio)
  cat("before: ", a$base, "\nafter:  ",
      if (nzchar(a$lib)) a$lib else "the default library", "\n", sep = "")
  print(format(both, digits = 3L), row.names = FALSE)
  invisible(both)
}

thisScript <- function() {
  file <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  sub("^--file=", "", file[1L])
}
