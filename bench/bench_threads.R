# The engine on several threads, timed in one process against the same
# build on one thread and against a floor:
#
# - "gaussian" noSplit (quadratic slopes) against the serial exp() calls
#   alone (exp_floor.c, built here with R CMD SHLIB): at T threads the
#   target is at most 1.2 x floor / T;
# - noSplitcv at many levels against noSplit of the same data (the walk of
#   the fold errors on top of the path), target at most 2 x;
# - noSplit with a prediction table at many levels against noSplit alone.
#
# Run by hand:  Rscript bench/bench_threads.R
# KELTO_LIB names the library holding the build to time; KELTO_THREADS the
# thread counts (default "1,2,4,8"); KELTO_K_QUADRATIC (default 1e5) and
# KELTO_REPS (default 3) size the quadratic case.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)
threads <- as.integer(strsplit(Sys.getenv("KELTO_THREADS", "1,2,4,8"), ",")[[1]])
Kq <- as.numeric(Sys.getenv("KELTO_K_QUADRATIC", "1e5"))
reps <- as.integer(Sys.getenv("KELTO_REPS", "3"))

here <- dirname(sub("^--file=", "",
                    grep("^--file=", commandArgs(FALSE), value = TRUE)))
build <- tempfile("expfloor")
dir.create(build)
invisible(file.copy(file.path(here, "exp_floor.c"), build))
old <- setwd(build)
Sys.setenv(PKG_CFLAGS = "-ffp-contract=off")
stopifnot(system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "exp_floor.c"), stdout = FALSE) == 0)
setwd(old)
dyn.load(file.path(build, paste0("exp_floor", .Platform$dynlib.ext)))

time_once <- function(fn) {
  gc(FALSE)
  system.time(fn())[["elapsed"]]
}

# Medians of interleaved runs, so that a busy machine slows all alike.
race <- function(fns, reps) {
  t <- matrix(NA_real_, reps, length(fns), dimnames = list(NULL, names(fns)))
  for (i in seq_len(reps)) for (j in seq_along(fns)) t[i, j] <- time_once(fns[[j]])
  apply(t, 2, median)
}

options_for <- function(scheme, levels = numeric(0), threads = NULL) {
  o <- list(weights = scheme, gamma = 1, verbose = FALSE, W = matrix(0),
            lambdalist = levels, epsilon = 0)
  if (!is.null(threads)) o$threads <- threads
  o
}

problem <- function(K) {
  set.seed(42)
  list(m = sort(rnorm(K)), n = sample.int(20L, K, replace = TRUE))
}

# Quadratic slopes.
p <- problem(Kq)
fns <- list(floor = function() .Call("exp_floor", p$m, 1))
for (t in threads) {
  fns[[paste0("T", t)]] <- local({
    o <- options_for("gaussian", threads = t)
    function() .Call("noSplit", p$m, 0, p$n, o, PACKAGE = "kelto")
  })
}
tq <- race(fns, reps)
cat(sprintf("gaussian noSplit, K = %g: exp() floor %.2f s\n", Kq, tq[["floor"]]))
for (t in threads) {
  x <- tq[[paste0("T", t)]]
  cat(sprintf("  %d thread(s): %7.2f s   %5.2f x floor/T   %5.2f x speed-up\n",
              t, x, x / (tq[["floor"]] / t), tq[["T1"]] / x))
}

# Evaluation at many levels.
K <- 1e5
p <- problem(K)
tm <- p$m + rnorm(K) * 0.1
tn <- sample.int(5L, K, replace = TRUE)
for (L in c(100, 1000)) {
  up <- sort(exp(seq(log(1e-8), log(1e-2), length.out = L)))
  down <- rev(up)
  fns <- list(path = function()
    .Call("noSplit", p$m, 0, p$n, options_for("default"), PACKAGE = "kelto"))
  for (t in threads) {
    fns[[paste0("cv", t)]] <- local({
      o <- options_for("default", up, t)
      function() .Call("noSplitcv", p$m, 0, p$n, tm, tn, o, PACKAGE = "kelto")
    })
    fns[[paste0("pred", t)]] <- local({
      o <- options_for("default", down, t)
      function() .Call("noSplit", p$m, 0, p$n, o, PACKAGE = "kelto")
    })
  }
  tt <- race(fns, 5)
  rows <- nrow(.Call("noSplit", p$m, 0, p$n, options_for("default", down),
                     PACKAGE = "kelto")$pred)
  cat(sprintf("default, K = %g, %d levels: noSplit %.3f s; %d prediction rows\n",
              K, L, tt[["path"]], rows))
  for (t in threads) {
    cat(sprintf(paste("  %d thread(s): noSplitcv %6.3f s = %5.2f x noSplit;",
                      "noSplit with pred %6.3f s = %5.2f x\n"),
                t, tt[[paste0("cv", t)]], tt[[paste0("cv", t)]] / tt[["path"]],
                tt[[paste0("pred", t)]], tt[[paste0("pred", t)]] / tt[["path"]]))
  }
}
