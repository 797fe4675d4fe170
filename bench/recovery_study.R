# Which groups differ: how close each method's grouping comes to the truth
# on simulated one-way layouts, kelto's candidates side by side with the
# peers that answer the same question (SCOPE, DMRnet, Scott-Knott, Tukey's
# HSD letters), on the same data sets.
#
# Run by hand:
#   Rscript bench/recovery_study.R [--reps N] [--designs a,b] [--methods x,y]
#     [--candidates file.R] [--cores N] [--cap SECS] [--all-peers] [--refresh]
#
#   --reps N         data sets per design (default 20)
#   --designs a,b    designs or whole families by name (default all)
#   --methods x,y    methods by name (default all, candidates included;
#                    the two "oracle" rows are the best partition on the
#                    path, found with the truth: references, not choices)
#   --candidates f   an R file defining `candidates`, a named list of
#                    function(y, g) -> list(cluster =, coefficients =)
#                    (both named by group label, or in the order of
#                    levels(g)); they join kelto's built-in candidates
#   --cores N        worker processes, at most 4 (default 4); the answers
#                    are the same at any number
#   --cap SECS       time cap of a peer on one data set (default 120)
#   --all-peers      also run SCOPE and DMRnet above K = 200
#   --refresh        recompute the peers' answers instead of reading them
#
# KELTO_LIB names the library holding the kelto build to study (default:
# the library path). KELTO_PEERLIB the library of the peers (default the
# study's own, tools::R_user_dir("kelto", "cache")/peerlib; missing peers
# are installed there from CRAN).
#
# The peers' answers are cached per data set (RDS files under
# tools::R_user_dir("kelto", "cache")/recovery/peers, keyed by design,
# replicate, method and a checksum of the data), so that a rerun with new
# kelto candidates costs only kelto's time. The results, one row per data
# set and method, go to recovery/results.csv there, the table per design to
# recovery/summary.csv.
#
# Metrics: ARI, the adjusted Rand index of the chosen partition against the
# true one (1 = exact; 0 = no better than chance; a one-cluster answer on a
# no-difference layout counts as 1), its standard error over the data sets;
# k, the number of clusters; one, the share of data sets with one cluster
# (no-difference layouts only); err, the size-weighted mean squared distance
# of the estimated group means from the true ones; secs, the seconds per
# data set (kelto on one engine thread; peers timed in a forked child,
# around the call alone).

args <- commandArgs(TRUE)
option <- function(name, default = NULL) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
flag <- function(name) paste0("--", name) %in% args
splitList <- function(x) if (is.null(x)) NULL else strsplit(x, ",")[[1]]

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
  if (is.na(file)) "bench" else dirname(normalizePath(file))
})
source(file.path(here, "recovery_designs.R"))

lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)
options(kelto.threads = 1L)

reps <- as.integer(option("reps", "20"))
cores <- min(4L, as.integer(option("cores", "4")))
cap <- as.numeric(option("cap", "120"))
allPeers <- flag("all-peers")
refresh <- flag("refresh")

cacheRoot <- tools::R_user_dir("kelto", "cache")
cacheDir <- file.path(cacheRoot, "recovery")
dir.create(file.path(cacheDir, "peers"), recursive = TRUE,
           showWarnings = FALSE)

designs <- designTable()
wantedDesigns <- splitList(option("designs"))
if (!is.null(wantedDesigns)) {
  unknown <- setdiff(wantedDesigns, c(designs$design, designs$family))
  if (length(unknown)) stop("unknown designs: ", paste(unknown, collapse = ", "))
  designs <- designs[designs$design %in% wantedDesigns |
                       designs$family %in% wantedDesigns, ]
}

candidates <- keltoCandidates()
candidateFile <- option("candidates")
if (!is.null(candidateFile)) {
  env <- new.env()
  sys.source(candidateFile, envir = env)
  extra <- get("candidates", envir = env)
  stopifnot(is.list(extra), length(names(extra)) == length(extra),
            all(vapply(extra, is.function, logical(1))))
  candidates[names(extra)] <- extra
}
oracles <- pathOracles()
peers <- peerMethods()
allMethods <- c(names(peers), names(candidates), names(oracles))
wantedMethods <- splitList(option("methods")) %||% allMethods
unknown <- setdiff(wantedMethods, allMethods)
if (length(unknown)) stop("unknown methods: ", paste(unknown, collapse = ", "))
peers <- peers[intersect(names(peers), wantedMethods)]
candidates <- candidates[intersect(names(candidates), wantedMethods)]
oracles <- oracles[intersect(names(oracles), wantedMethods)]
methods <- c(names(peers), names(candidates), names(oracles))

peerVersions <- if (length(peers)) {
  loadPeers(Sys.getenv("KELTO_PEERLIB", file.path(cacheRoot, "peerlib")),
            names(peers))
}

dataKey <- function(data) {
  file <- tempfile()
  on.exit(unlink(file))
  saveRDS(list(data$y, data$g), file, compress = FALSE)
  substr(unname(tools::md5sum(file)), 1L, 10L)
}

# A peer's answer on one data set: from the cache, or run under the cap and
# cached (time-outs too, unless the cap has grown since).
peerAnswer <- function(method, data, d, rep) {
  if (d$K > peers[[method]]$maxK && !allPeers) {
    return(list(status = "skipped", secs = NA))
  }
  file <- file.path(cacheDir, "peers", sprintf(
    "%s__%s__%d__%s.rds", gsub("[^A-Za-z0-9.-]", "_", d$design),
    gsub("[^A-Za-z0-9.-]", "_", method), rep, dataKey(data)))
  if (!refresh && file.exists(file)) {
    hit <- readRDS(file)
    if (hit$status != "timeout" || hit$secs >= cap) {
      hit$cached <- TRUE
      return(hit)
    }
  }
  out <- runCapped(peers[[method]]$run, data, cap, data$seed)
  saveRDS(out, file)
  out$cached <- FALSE
  out
}

runDataSet <- function(job) {
  d <- designs[job$design, ]
  data <- simulate(d, job$rep)
  rows <- lapply(methods, function(method) {
    out <- if (method %in% names(peers)) {
      peerAnswer(method, data, d, job$rep)
    } else if (method %in% names(oracles)) {
      runDirect(function(y, g) oracles[[method]](y, g, data$truth), data,
                data$seed)
    } else {
      runDirect(candidates[[method]], data, data$seed)
    }
    score <- c(ARI = NA, k = NA, err = NA)
    if (out$status == "ok") {
      score <- tryCatch(scoreAnswer(data, out$answer), error = function(e) {
        out$status <<- paste("error: unreadable answer:", conditionMessage(e))
        c(ARI = NA, k = NA, err = NA)
      })
    }
    data.frame(family = d$family, design = d$design, K = d$K,
               levels = d$levels, rep = job$rep, seed = data$seed,
               N = length(data$y), method = method, status = out$status,
               ARI = score[["ARI"]], k = score[["k"]], err = score[["err"]],
               secs = out$secs, cached = isTRUE(out$cached),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The big designs first, so that the workers end together.
jobs <- expand.grid(rep = seq_len(reps), design = seq_len(nrow(designs)))
jobs <- jobs[order(-designs$K[jobs$design], jobs$design, jobs$rep), ]
cat(sprintf("%d designs x %d data sets, %d methods, %d cores, cap %g s\n",
            nrow(designs), reps, length(methods), cores, cap))
started <- proc.time()[["elapsed"]]
results <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  runDataSet(jobs[j, ])
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop(results[[which(failed)[1]]])
results <- do.call(rbind, results)
results <- results[order(match(results$design, designs$design), results$rep,
                         match(results$method, methods)), ]
elapsed <- proc.time()[["elapsed"]] - started

source(file.path(here, "recovery_report.R"))
