# The certificate of fits with split checks at scale, against the path it
# certifies, run by hand:
#
#   Rscript bench/bench_certificate_scale.R [--lib=PATH] [--seed=S] [--threads=T] [K ...]
#
# Random groups (sizes 2 to 50, N(0, 1) means, chi-square variances) at
# K = 2000 and 5000 (or the K given, e.g. 10000) under "ttest", "welch" and
# a random symmetric "personal" W, through kelto_stats(split = TRUE,
# threads = 4): the seconds of the whole fit, of its certificate (timed
# inside the fit) and of the path alone (the rest), the certificate's ratio
# to the path, and the fit's peak memory (the largest resident size of a
# fresh R process that makes only this fit, from /usr/bin/time -v). --lib
# loads kelto from another library (e.g. one holding main's build), so that
# one script gives the figures before and after a change. Each fit runs in a
# process of its own; the machine is shared, so read the ratios.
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
seed <- as.integer(option("seed", "6"))
threads <- as.integer(option("threads", "4"))
Ks <- as.integer(grep("^--", args, value = TRUE, invert = TRUE))
if (!length(Ks)) Ks <- c(2000L, 5000L)

# One fit in this process; prints "fit cert" seconds.
child <- function(K, scheme) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(kelto))
  certify <- get("certifyPath", asNamespace("kelto"))
  spent <- 0
  timed <- function(path, problem, settings) {
    t <- system.time(r <- certify(path, problem, settings))[["elapsed"]]
    spent <<- spent + t
    r
  }
  utils::assignInNamespace("certifyPath", timed, "kelto")
  set.seed(seed)
  groups <- randomGroups(K, scheme)
  n <- groups$n
  m <- groups$m
  v <- groups$v
  W <- groups$W
  fit <- system.time(kelto_stats(m, n, v, weights = scheme, W = W,
                                 split = TRUE, threads = threads))[["elapsed"]]
  cat(sprintf("RESULT %.3f %.3f\n", fit, spent))
}

if (identical(option("child", ""), "yes")) {
  child(as.integer(option("K", "0")), option("scheme", ""))
  quit(save = "no")
}

self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
cat(sprintf("kelto from %s, seed %d, %d threads\n",
            if (nzchar(lib)) lib else "the default library", seed, threads))
cat(sprintf("%6s %9s %9s %9s %9s %11s %9s\n", "K", "scheme", "fit(s)",
            "path(s)", "cert(s)", "cert/path", "peak(GB)"))
for (K in Ks) for (scheme in c("ttest", "welch", "personal")) {
  out <- tempfile()
  status <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"),
                                       self, "--child=yes", paste0("--K=", K),
                                       paste0("--scheme=", scheme),
                                       paste0("--lib=", lib), paste0("--seed=", seed),
                                       paste0("--threads=", threads)),
                    stdout = out, stderr = out)
  text <- readLines(out)
  result <- grep("^RESULT", text, value = TRUE)
  peak <- as.numeric(sub(".*: ", "", grep("Maximum resident", text, value = TRUE)))
  if (!length(result)) {
    failed <- grep("Error", text, value = TRUE)
    cat(sprintf("%6d %9s   failed: %s\n", K, scheme, failed[1]))
    next
  }
  r <- as.numeric(strsplit(result, " ")[[1]][2:3])
  cat(sprintf("%6d %9s %9.2f %9.2f %9.2f %11.2f %9.2f\n", K, scheme, r[1],
              r[1] - r[2], r[2], r[2] / (r[1] - r[2]), peak / 2^20))
}
