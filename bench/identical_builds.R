# Bit-for-bit comparison of two builds of kelto, run by hand:
#
#   Rscript bench/identical_builds.R [OLD [NEW]] [--seed=N] [--threads=T]
#
# OLD and NEW are each a git ref of this repository (a branch, a tag, a
# commit) or a directory holding a kelto source tree; by default OLD is
# "main" and NEW the tree this script sits in, uncommitted changes included.
# Each is installed into a temporary library (a ref from `git archive`, a
# tree from R CMD build, so neither checkout is written to). Both builds then
# run the four entries on the same large random inputs of every weight scheme,
# each in a fresh R process, then the R functions on their most common
# calls (cases "R"), and every result (value, or error class and message)
# is compared with identical(num.eq = FALSE), which compares the
# bits of every double. One line per case: "identical" or what differs, and
# the seconds each build took. Exits with status 1 when a case differs.
# With --threads=T the new build runs every entry with the option key
# "threads" = T (and options(kelto.threads = T)): its results must not
# change with the thread count either.
#
# The penalty levels of a case are taken from the path that the build itself
# returned without levels (its event levels, the midpoints between them, 0, a
# negative level and levels beyond the last event), so that they hit the
# event levels exactly whatever the scale of the problem; where the two paths
# differ, so do the levels, and the case is reported as different anyway.

schemes <- c("default", "laplace", "gaussian", "adaptive", "naivettest",
             "ttest", "welch", "personal")

# ---- inputs ---------------------------------------------------------------

# K groups sorted by mean: clustered means (or, with `ties`, means on a coarse
# grid so that many are equal), integer sizes from 1 to 40, positive
# variances, test means and sizes for the cross-validation entries, and a
# symmetric matrix with zeros for "personal".
random_groups <- function(K, ties = FALSE, spread = 3, personal = TRUE) {
  centres <- seq(-spread, spread, length.out = 8L)
  mean <- sort(stats::rnorm(K, sample(centres, K, replace = TRUE),
                            spread / 8))
  if (ties) mean <- sort(round(mean, 1L))
  size <- sample.int(40L, K, replace = TRUE)
  W <- matrix(0, 1L, 1L)
  if (personal) {
    W <- matrix(stats::runif(K * K), K)
    W <- (W + t(W)) / 2
    W[W < 0.5] <- 0
    diag(W) <- 0
  }
  list(mean = mean, size = size, variance = stats::rchisq(K, 5) / 5,
       testMean = mean + stats::rnorm(K, 0, spread / 4),
       testSize = sample(0:12, K, replace = TRUE) + c(0.5, rep(0, K - 1L)),
       W = W)
}

# One case: an entry pair (a fit entry and its cross-validation entry), a
# scheme, the groups and the options.
case <- function(entry, scheme, groups, gamma = 1, epsilon = 1e-8,
                 note = "", mxSplitSize = length(groups$mean)) {
  K <- length(groups$mean)
  if (scheme != "personal") groups$W <- matrix(0, 1L, 1L)
  list(entry = entry, scheme = scheme, K = K, note = note, groups = groups,
       options = list(weights = scheme, gamma = gamma, W = groups$W,
                      lambdalist = numeric(0), verbose = FALSE,
                      mxSplitSize = mxSplitSize, epsilon = epsilon))
}

# A call of the R functions, evaluated with the names in `data` bound.
r_case <- function(name, expr, data, note = "") {
  list(entry = "R", scheme = name, K = length(data$m), note = note,
       expr = expr, data = data)
}

# The R functions on their most common calls, whose answers also come from
# routines other than the entries': the fit object and its settling, the
# coefficients and predictions from it, the folds, the grouping.
r_cases <- function() {
  cases <- list()
  for (K in c(1L, 50L, 2000L)) {
    data <- list(m = round(stats::rnorm(K), 2L),
                 n = sample.int(20L, K, replace = TRUE),
                 v = stats::rchisq(K, 3))
    data$g <- factor(rep(sprintf("g%04d", sample.int(K)), data$n))
    data$y <- stats::rnorm(length(data$g), data$m[as.integer(data$g)])
    calls <- list(
      kelto_stats = quote(kelto_stats(m, n)),
      `kelto_stats, variances` = quote(kelto_stats(m, n + 1L, v,
                                                   weights = "ttest")),
      `kelto(y, g)` = quote(kelto(y, g)),
      `coef, predict` = quote({
        fit <- kelto(y, g)
        list(coef(fit, lambda = c(0, 0.1, 1)), predict(fit, lambda = 0.05))
      }),
      cv.kelto = quote(cv.kelto(y, g, nfolds = 3)),
      kelto_groups = quote(kelto_groups(y, g)))
    if (K == 1L) calls <- calls[c("kelto_stats", "kelto(y, g)")]
    for (name in names(calls)) {
      cases[[length(cases) + 1L]] <- r_case(name, calls[[name]], data,
                                            note = "tied means")
    }
  }
  cases
}

make_cases <- function(seed) {
  set.seed(seed)
  cases <- list()
  add <- function(x) cases[[length(cases) + 1L]] <<- x
  # The fusion tree: near-linear schemes at a large K, the schemes whose
  # slopes take a pass over all pairs at a smaller one.
  for (scheme in schemes) {
    K <- switch(scheme, default = , laplace = 200000L, personal = 3000L,
                10000L)
    add(case("noSplit", scheme,
             random_groups(K, personal = scheme == "personal")))
  }
  add(case("noSplit", "default", random_groups(100000L, ties = TRUE,
                                               personal = FALSE),
           note = "tied means"))
  add(case("noSplit", "adaptive", random_groups(5000L, ties = TRUE,
                                                personal = FALSE),
           note = "tied means"))
  add(case("noSplit", "gaussian", random_groups(5000L, personal = FALSE),
           gamma = 0.3, note = "gamma 0.3"))
  # The general path: the schemes without splits at a larger K; those with
  # splits (over a thousand on these inputs) at a K and a tolerance at which
  # the path runs to its end; and once where the split failure ends it.
  for (scheme in c("default", "laplace", "gaussian", "adaptive")) {
    add(case("withSplit", scheme, random_groups(1000L, personal = FALSE)))
  }
  for (scheme in c("naivettest", "ttest", "welch", "personal")) {
    groups <- random_groups(200L, spread = 1)
    if (scheme == "personal") groups$W <- groups$W / max(rowSums(groups$W))
    add(case("withSplit", scheme, groups, epsilon = 3e-3))
  }
  add(case("withSplit", "ttest", random_groups(200L, spread = 1,
                                               personal = FALSE),
           note = "tolerance too tight: the split failure"))
  add(case("withSplit", "laplace", random_groups(1000L, ties = TRUE,
                                                 personal = FALSE),
           note = "tied means"))
  # The flow networks of small and of unbounded clusters, with thousands of
  # checks: "personal" with weights that fall off with the distance of the
  # means (at mxSplitSize = K it ends in the split failure, after 0.4 s of
  # checks).
  for (mx in c(10L, 300L)) {
    add(case("withSplit", "ttest", random_groups(300L, spread = 1,
                                                 personal = FALSE),
             epsilon = 3e-3, mxSplitSize = mx,
             note = paste("mxSplitSize", mx)))
    add(case("withSplit", "gaussian", random_groups(300L, spread = 1,
                                                    personal = FALSE),
             epsilon = 1e-3, mxSplitSize = mx,
             note = paste("mxSplitSize", mx)))
    groups <- random_groups(300L, spread = 1)
    W <- exp(-outer(groups$mean, groups$mean, "-")^2) * (groups$W > 0)
    diag(W) <- 0
    groups$W <- W / max(rowSums(W))
    add(case("withSplit", "personal", groups,
             epsilon = if (mx == 10L) 3e-3 else 1e-3, mxSplitSize = mx,
             note = paste("mxSplitSize", mx)))
  }
  c(cases, r_cases())
}

# ---- one build (the child process) ----------------------------------------

# The levels of a case from the path's own event levels (see the top).
levels_of <- function(res, most) {
  events <- sort(unique(res$lambda[is.finite(res$lambda)]))
  if (length(events) > most) {
    events <- events[unique(round(seq(1, length(events), length.out = most)))]
  }
  top <- if (length(events)) max(events) else 1
  middles <- if (length(events) > 1L) {
    (events[-1L] + events[-length(events)]) / 2
  }
  sort(unique(c(-1, 0, events, middles, top * c(1.5, 10))))
}

# Runs one case: the fit entry without levels, with levels (the "pred"
# table) and the cross-validation entry at the same levels (increasing).
# Each result is the value or the error's class and message.
run_case <- function(x, threads = NULL) {
  g <- x$groups
  o <- x$options
  o$threads <- threads
  attempt <- function(expr) {
    tryCatch(expr, error = function(e) {
      list(error = class(e), message = conditionMessage(e))
    })
  }
  if (x$entry == "R") {
    return(list(plain = attempt(eval(x$expr, x$data, globalenv()))))
  }
  split <- x$entry == "withSplit"
  size <- if (split) as.double(g$size) else as.integer(g$size)
  fit <- function(levels) {
    o$lambdalist <- levels
    attempt(.Call(x$entry, g$mean, g$variance, size, o, PACKAGE = "kelto"))
  }
  plain <- fit(numeric(0))
  if (!is.null(plain$error)) return(list(plain = plain))
  # Large trees keep the "pred" table to a few levels: it has a row per
  # cluster (or group) and level.
  levels <- levels_of(plain$res, most = if (x$K > 20000L) 6L else 30L)
  # withSplit takes its levels largest first, noSplit in any order.
  pred <- fit(if (split) rev(levels) else sample(levels))
  o$lambdalist <- levels
  cv <- if (split) {
    attempt(.Call("Splitcv", g$mean, g$variance, size, g$testMean,
                  g$testSize, o, PACKAGE = "kelto"))
  } else {
    attempt(.Call("noSplitcv", g$mean, g$variance, size, g$testMean,
                  as.integer(g$testSize), o, PACKAGE = "kelto"))
  }
  list(plain = plain, pred = pred, cv = cv)
}

child <- function(lib, inputs, out, threads = NULL) {
  library(kelto, lib.loc = lib)
  options(kelto.threads = threads)
  cases <- readRDS(inputs)
  results <- lapply(cases, function(x) {
    set.seed(1L)  # the order of noSplit's levels
    seconds <- system.time(result <- run_case(x, threads))[["elapsed"]]
    list(result = result, seconds = seconds)
  })
  saveRDS(results, out)
}

# ---- the two builds (the parent process) ----------------------------------

script_path <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  normalizePath(file[1L])
}

git <- function(root, args, ...) {
  system2("git", c("-C", shQuote(root), args), ...)
}

# Installs `what` (a directory or a git ref of `root`) into `lib`; returns a
# label for the report.
install_build <- function(what, root, lib, work) {
  dir.create(lib)
  if (dir.exists(what)) {
    tree <- normalizePath(what)
    head <- suppressWarnings(git(tree, c("rev-parse", "--short", "HEAD"),
                                 stdout = TRUE, stderr = FALSE))
    dirty <- suppressWarnings(git(tree, c("status", "--porcelain",
                                          "--untracked-files=no"),
                                  stdout = TRUE, stderr = FALSE))
    label <- paste0(tree, if (length(head) == 1L) paste0(" (", head,
                    if (length(dirty)) " with uncommitted changes", ")"))
    build_dir <- tempfile("build-", tmpdir = work)
    dir.create(build_dir)
    source <- build_kelto(tree, build_dir)
  } else {
    commit <- suppressWarnings(git(root, c("rev-parse", "--short", "--verify",
                                           shQuote(paste0(what, "^{commit}"))),
                                   stdout = TRUE, stderr = FALSE))
    if (length(commit) != 1L) {
      stop("'", what, "' is neither a directory nor a git ref of ", root,
           call. = FALSE)
    }
    label <- paste0(what, " (", commit, ")")
    archive <- tempfile("ref-", tmpdir = work, fileext = ".tar")
    if (git(root, c("archive", "--format=tar", "-o", shQuote(archive),
                    commit)) != 0L) {
      stop("git archive of ", what, " failed", call. = FALSE)
    }
    source <- tempfile("tree-", tmpdir = work)
    utils::untar(archive, exdir = source)
  }
  message("Installing ", label)
  run_r(c("CMD", "INSTALL", "--no-multiarch", "--no-test-load",
          paste0("--library=", shQuote(lib)), shQuote(source)))
  label
}

# Runs the cases on the build in `lib`, in a fresh R process; returns its
# results.
run_build <- function(lib, inputs, work, name, threads = NULL) {
  out <- file.path(work, paste0(name, ".rds"))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(script_path()), "--child",
                      shQuote(lib), shQuote(inputs), shQuote(out), threads))
  if (status != 0L || !file.exists(out)) {
    stop("the ", name, " build did not finish its cases", call. = FALSE)
  }
  readRDS(out)
}

# What differs between two results of a case, or "" when they are the same to
# the bit.
difference <- function(a, b) {
  parts <- union(names(a), names(b))
  for (part in parts) {
    x <- a[[part]]
    y <- b[[part]]
    if (identical(x, y, num.eq = FALSE)) next
    if (!is.null(x$error) || !is.null(y$error)) {
      if (identical(x$message, y$message) && !is.null(x$message)) {
        return(sprintf("%s: same error message, class %s against %s", part,
                       paste(x$error, collapse = "/"),
                       paste(y$error, collapse = "/")))
      }
      said <- function(r) {
        if (is.null(r$error)) "a value" else
          paste0("\"", trimws(gsub("\\s+", " ", r$message)), "\"")
      }
      return(sprintf("%s: %s against %s", part, said(x), said(y)))
    }
    if (identical(x, y)) {
      return(paste0(part, ": equal, but for the sign of a zero or a NaN"))
    }
    a <- unlist(x)
    b <- unlist(y)
    if (length(a) == length(b) && is.numeric(a) && is.numeric(b)) {
      apart <- which(!(a == b | (is.na(a) & is.na(b))))
      relative <- abs(a[apart] - b[apart]) / pmax(abs(a[apart]), abs(b[apart]))
      return(sprintf("%s: %d of %d numbers differ, by up to %.3g relative",
                     part, length(apart), length(a),
                     suppressWarnings(max(relative, na.rm = TRUE))))
    }
    return(paste0(part, ": ", paste(all.equal(x, y), collapse = "; ")))
  }
  ""
}

main <- function(args) {
  seed <- 20241222L
  seed_arg <- grep("^--seed=", args, value = TRUE)
  if (length(seed_arg)) seed <- as.integer(sub("^--seed=", "", seed_arg[1L]))
  threads_arg <- grep("^--threads=", args, value = TRUE)
  threads <- if (length(threads_arg)) {
    as.character(as.integer(sub("^--threads=", "", threads_arg[1L])))
  }
  args <- args[!grepl("^--", args)]
  here <- script_path()
  root <- normalizePath(file.path(dirname(here), ".."))
  old <- if (length(args) >= 1L) args[1L] else "main"
  new <- if (length(args) >= 2L) args[2L] else root
  source(file.path(root, "tools", "setup.R"))
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
    Sys.setenv(MAKEFLAGS = paste0("-j", min(8L, cores())))
  }

  work <- tempfile("kelto-identical-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  libs <- file.path(work, c("old", "new"))
  labels <- c(install_build(old, root, libs[1L], work),
              install_build(new, root, libs[2L], work))

  message("Making the inputs (seed ", seed, ")")
  cases <- make_cases(seed)
  inputs <- file.path(work, "inputs.rds")
  saveRDS(cases, inputs)
  message("Running ", length(cases), " cases on both builds")
  results <- list(run_build(libs[1L], inputs, work, "old"),
                  run_build(libs[2L], inputs, work, "new", threads))

  cat("old:", labels[1L], "\nnew:", labels[2L],
      if (length(threads)) paste("at", threads, "threads"), "\n")
  differ <- 0L
  for (i in seq_along(cases)) {
    x <- cases[[i]]
    what <- difference(results[[1L]][[i]]$result, results[[2L]][[i]]$result)
    if (nzchar(what)) differ <- differ + 1L
    outcome <- results[[2L]][[i]]$result$plain
    cat(sprintf("%-10s %-10s K = %6d  %-9s old %6.2fs new %6.2fs  %s%s\n",
                x$entry, x$scheme, x$K,
                if (is.null(outcome$error)) "" else "(error)",
                results[[1L]][[i]]$seconds, results[[2L]][[i]]$seconds,
                if (nzchar(what)) paste("DIFFERENT:", what) else "identical",
                if (nzchar(x$note)) paste0("  [", x$note, "]") else ""))
  }
  cat(sprintf("%d of %d cases identical\n", length(cases) - differ,
              length(cases)))
  if (differ > 0L) quit(status = 1L)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1L] == "--child") {
  child(args[2L], args[3L], args[4L],
        if (length(args) >= 5L) as.integer(args[5L]))
} else {
  main(args)
}
