# The certificate of fits with split checks at scale, against the path it
# certifies, run by hand:
#
#   Rscript bench/bench_certificate_scale.R [--lib=PATH] [--base=PATH]
#           [--seed=S] [--threads=T] [--schemes=a,b] [K ...]
#
# Random groups (bench/random_groups.R) at K = 2000 and 5000 (or the K
# given, e.g. 10000) under "ttest", "welch" and a random symmetric
# "personal" W (or the schemes given), through kelto_stats(split = TRUE,
# threads = T). For each fit: the seconds of the whole fit; of the R layer
# around the engine (checks, sorting, copies of W, the path object); of the
# path in the engine; of its certificate (both timed inside the fit); the
# certificate's ratio to the path; the resident memory before the fit
# (the data, W among them), the peak over the fit and the peak while the
# certificate runs (Linux's high-water mark, reset just before the fit and
# the certificate). --lib loads kelto from another library;
# with --base=PATH every fit runs on that build too, just before the same
# fit on --lib, and the two rows are printed together with the ratios of
# the times (after / before). Each fit runs in a process of its own, one
# at a time; the machine is shared, so read the ratios.
local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
  source(file.path(if (is.na(file)) "bench" else dirname(normalizePath(file)),
                   "random_groups.R"))
})
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
lib <- option("lib", Sys.getenv("KELTO_LIB", ""))
base <- option("base", "")
seed <- as.integer(option("seed", "6"))
threads <- as.integer(option("threads", "4"))
schemes <- strsplit(option("schemes", "ttest,welch,personal"), ",")[[1]]
Ks <- as.integer(grep("^--", args, value = TRUE, invert = TRUE))
if (!length(Ks)) Ks <- c(2000L, 5000L)

memoryGB <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 2^20
}

# The high-water mark of the resident memory so far, and a fresh start of
# it (Linux's clear_refs).
peakSoFar <- function() {
  peak <- memoryGB("VmHWM")
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  peak
}

# One fit in this process; prints "fit engine cert data peak certPeak".
child <- function(K, scheme, from) {
  if (nzchar(from)) .libPaths(c(from, .libPaths()))
  suppressPackageStartupMessages(library(kelto))
  ns <- asNamespace("kelto")
  spent <- c(engine = 0, cert = 0)
  peaks <- c(other = 0, cert = 0)
  timing <- function(name, f) {
    force(f)
    function(...) {
      if (name == "cert") peaks[["other"]] <<- max(peaks[["other"]], peakSoFar())
      t0 <- proc.time()[["elapsed"]]
      on.exit({
        spent[[name]] <<- spent[[name]] + proc.time()[["elapsed"]] - t0
        if (name == "cert") peaks[["cert"]] <<- max(peaks[["cert"]], peakSoFar())
      })
      f(...)
    }
  }
  utils::assignInNamespace("certifyPath", timing("cert", ns$certifyPath), ns)
  utils::assignInNamespace("enginePath", timing("engine", ns$enginePath), ns)
  set.seed(seed)
  groups <- randomGroups(K, scheme)
  invisible(gc())
  data <- memoryGB("VmRSS")
  invisible(peakSoFar())
  fit <- system.time(kelto_stats(groups$m, groups$n, groups$v,
                                 weights = scheme, W = groups$W, split = TRUE,
                                 threads = threads))[["elapsed"]]
  peaks[["other"]] <- max(peaks[["other"]], peakSoFar())
  cat(sprintf("RESULT %.3f %.3f %.3f %.3f %.3f %.3f\n", fit, spent[["engine"]],
              spent[["cert"]], data, max(peaks), peaks[["cert"]]))
}

if (identical(option("child", ""), "yes")) {
  child(as.integer(option("K", "0")), option("scheme", ""), lib)
  quit(save = "no")
}

self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])

# The figures of one fit in a fresh process: fit, R layer, path, cert,
# cert/path, data, peak; NULL when it failed.
runFit <- function(K, scheme, from) {
  out <- tempfile()
  system2(file.path(R.home("bin"), "Rscript"),
          c(self, "--child=yes", paste0("--K=", K), paste0("--scheme=", scheme),
            paste0("--lib=", from), paste0("--seed=", seed),
            paste0("--threads=", threads)),
          stdout = out, stderr = out)
  text <- readLines(out)
  result <- grep("^RESULT", text, value = TRUE)
  if (!length(result)) {
    cat(sprintf("%6d %9s   failed: %s\n", K, scheme,
                grep("Error", text, value = TRUE)[1]))
    return(NULL)
  }
  r <- as.numeric(strsplit(result, " ")[[1]][2:7])
  path <- r[2] - r[3]
  c(fit = r[1], R = r[1] - r[2], path = path, cert = r[3],
    ratio = r[3] / path, data = r[4], peak = r[5], certPeak = r[6])
}

row <- function(K, scheme, build, x) {
  cat(sprintf("%6d %9s %7s %8.2f %7.2f %8.2f %8.2f %9.2f %8.2f %8.2f %8.2f\n",
              K, scheme, build, x[["fit"]], x[["R"]], x[["path"]], x[["cert"]],
              x[["ratio"]], x[["data"]], x[["peak"]], x[["certPeak"]]))
}

cat(sprintf("kelto from %s%s, seed %d, %d threads\n",
            if (nzchar(lib)) lib else "the default library",
            if (nzchar(base)) paste0(" against ", base) else "", seed, threads))
cat(sprintf("%6s %9s %7s %8s %7s %8s %8s %9s %8s %8s %8s\n", "K", "scheme",
            "build", "fit(s)", "R(s)", "path(s)", "cert(s)", "cert/path",
            "data(GB)", "peak(GB)", "cert(GB)"))
for (K in Ks) for (scheme in schemes) {
  before <- if (nzchar(base)) runFit(K, scheme, base)
  after <- runFit(K, scheme, lib)
  if (!is.null(before)) row(K, scheme, "before", before)
  if (!is.null(after)) row(K, scheme, if (nzchar(base)) "after" else "", after)
  if (!is.null(before) && !is.null(after)) {
    q <- after / before
    cat(sprintf("%6s %9s %7s %8.2f %7.2f %8.2f %8.2f %9s %8s %8.2f %8.2f\n", "",
                "", "ratio", q[["fit"]], q[["R"]], q[["path"]], q[["cert"]], "",
                "", q[["peak"]], q[["certPeak"]]))
  }
}
