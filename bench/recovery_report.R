# The tables of bench/recovery_study.R, from `results` (one row per data
# set and method), `designs`, `methods` and `peers`. Sourced by the study
# script.

options(width = 160)
se <- function(x) if (length(x) > 1L) stats::sd(x) / sqrt(length(x)) else NA_real_
fmt <- function(x, digits = 2) formatC(x, format = "f", digits = digits)
peerNames <- intersect(names(peerMethods()), methods)
keltoNames <- setdiff(methods, peerNames)

# The table per design and method.
summariseDesign <- function(rows) {
  ok <- rows[rows$status == "ok", ]
  others <- table(sub(":.*", "", rows$status[rows$status != "ok"]))
  data.frame(
    family = rows$family[1], design = rows$design[1], K = rows$K[1],
    method = rows$method[1], n = nrow(ok),
    ARI = mean(ok$ARI), ARI.se = se(ok$ARI), k = mean(ok$k),
    one = if (rows$levels[1] == 1) mean(ok$k == 1) else NA,
    err = mean(ok$err), secs = mean(ok$secs),
    note = paste(names(others), others, collapse = " "),
    stringsAsFactors = FALSE)
}
pieces <- split(results, list(results$design, results$method), drop = TRUE)
summary <- do.call(rbind, lapply(pieces, summariseDesign))
summary <- summary[order(match(summary$design, designs$design),
                         match(summary$method, methods)), ]
rownames(summary) <- NULL

cat(sprintf("\nRun: %.0f s wall on %d cores; kelto %s; peers %s\n", elapsed,
            cores, utils::packageVersion("kelto"),
            paste(names(peerVersions), peerVersions, collapse = ", ")))
cached <- sum(results$cached[results$method %in% peerNames])
if (length(peerNames)) {
  cat(sprintf("Peer answers read from the cache: %d of %d\n", cached,
              sum(results$method %in% peerNames)))
}

cat("\n== Per design (means over the data sets; se = standard error of",
    "the mean ARI) ==\n")
for (name in designs$design) {
  d <- designs[designs$design == name, ]
  s <- summary[summary$design == name, ]
  if (!nrow(s)) next
  cat(sprintf("\n%s [%s]: K = %d, %d level%s%s, sizes %s, sd %g, %s noise\n",
              name, d$family, d$K, d$levels, if (d$levels > 1) "s" else "",
              if (nzchar(d$shares)) paste0(" (shares ", d$shares, ")") else "",
              d$sizes, d$sd, d$noise))
  out <- data.frame(method = s$method, n = s$n, ARI = fmt(s$ARI, 3),
                    se = fmt(s$ARI.se, 3), k = fmt(s$k, 1),
                    err = formatC(s$err, format = "g", digits = 3),
                    secs = formatC(s$secs, format = "g", digits = 3),
                    note = s$note)
  if (d$levels == 1) out <- cbind(out[1:5], one = fmt(s$one, 2), out[-(1:5)])
  out[s$n == 0, c("ARI", "se", "k", "err", "secs")] <- "-"
  print(out, row.names = FALSE, right = FALSE)
}

cat("\n== All designs: mean ARI / mean number of clusters ==\n")
compact <- vapply(methods, function(m) vapply(designs$design, function(x) {
  r <- summary[summary$design == x & summary$method == m, ]
  if (!nrow(r) || r$n == 0) "-" else paste0(fmt(r$ARI), "/", fmt(r$k, 1))
}, ""), character(nrow(designs)))
compact <- matrix(compact, nrow(designs),
                  dimnames = list(designs$design, methods))
print(noquote(compact), right = TRUE)

# A family's figure: the mean over its designs of the design means, and
# the standard error of that mean.
familyMean <- function(s) {
  s <- s[s$n > 0, ]
  c(mean = mean(s$ARI), se = sqrt(sum(s$ARI.se^2, na.rm = TRUE)) / nrow(s),
    designs = nrow(s))
}
families <- unique(designs$family)
cell <- function(s, total) {
  if (!nrow(s) || all(s$n == 0)) return("-")
  f <- familyMean(s)
  paste0(fmt(f[["mean"]]), " (", fmt(f[["se"]], 3), ")",
         if (f[["designs"]] < total) "*" else "")
}
cat("\n== Mean ARI per family (se); * = the method did not run on every",
    "design of the family ==\n")
fam <- vapply(methods, function(m) {
  c(vapply(families, function(f) {
    cell(summary[summary$family == f & summary$method == m, ],
         sum(designs$family == f))
  }, ""), cell(summary[summary$method == m, ], nrow(designs)))
}, character(length(families) + 1L))
fam <- matrix(fam, length(families) + 1L,
              dimnames = list(c(families, "all designs"), methods))
print(noquote(t(fam)))

cat("\n== Overall, per method ==\n")
ran <- methods[vapply(methods, function(m) any(summary$n[summary$method == m] > 0),
                      logical(1))]
everywhere <- Reduce(intersect, lapply(ran, function(m) {
  summary$design[summary$method == m & summary$n > 0]
}))
overall <- do.call(rbind, lapply(methods, function(m) {
  s <- summary[summary$method == m & summary$n > 0, ]
  common <- s[s$design %in% everywhere, ]
  nulls <- results[results$method == m & results$status == "ok" &
                     results$levels == 1, ]
  data.frame(method = m, designs = nrow(s),
             ARI = fmt(familyMean(s)[["mean"]], 3),
             se = fmt(familyMean(s)[["se"]], 3),
             "ARI where all ran" = fmt(familyMean(common)[["mean"]], 3),
             k = fmt(mean(s$k), 1),
             "null one cluster" = fmt(mean(nulls$k == 1), 3),
             err = formatC(mean(s$err), format = "g", digits = 3),
             "secs/data set" = formatC(mean(s$secs), format = "g",
                                       digits = 3),
             check.names = FALSE)
}))
print(overall, row.names = FALSE)
cat(sprintf("(\"where all ran\": the %d designs on which every method that ran gave",
            length(everywhere)),
    "answers; \"null one cluster\": share over all data sets of the",
    "no-difference designs)\n")

# Each kelto method against the best peer of each family (the peer of the
# highest family mean ARI), on the same data sets: the mean paired
# difference of ARI and its standard error.
if (length(peerNames) && length(keltoNames)) {
  cat("\n== kelto candidates (and the oracles) minus the best peer of each family: mean",
      "paired difference of ARI (se) ==\n")
  pairedDiff <- function(rows, m, p) {
    a <- rows[rows$method == m & rows$status == "ok", c("design", "rep", "ARI")]
    b <- rows[rows$method == p & rows$status == "ok", c("design", "rep", "ARI")]
    both <- merge(a, b, by = c("design", "rep"))
    if (!nrow(both)) return(c(mean = NA, se = NA))
    per <- lapply(split(both$ARI.x - both$ARI.y, both$design), function(d) {
      c(mean(d), se(d))
    })
    means <- vapply(per, `[`, 0, 1)
    ses <- vapply(per, `[`, 0, 2)
    c(mean = mean(means), se = sqrt(sum(ses^2, na.rm = TRUE)) / length(means))
  }
  bestPeer <- function(rows) {
    s <- summary[summary$design %in% rows$design &
                   summary$method %in% peerNames & summary$n > 0, ]
    if (!nrow(s)) return(NA_character_)
    f <- vapply(split(s, s$method), function(x) familyMean(x)[["mean"]], 0)
    names(which.max(f))
  }
  groups <- c(split(results, results$family)[families], list(all = results))
  diffs <- do.call(rbind, lapply(names(groups), function(f) {
    p <- bestPeer(groups[[f]])
    cells <- vapply(keltoNames, function(m) {
      d <- pairedDiff(groups[[f]], m, p)
      sprintf("%+.3f (%.3f)", d[["mean"]], d[["se"]])
    }, "")
    data.frame(family = if (f == "all") "all designs" else f,
               "best peer" = p, t(cells), check.names = FALSE)
  }))
  print(diffs, row.names = FALSE, right = FALSE)
}

# The cost target: seconds per data set at K = 200, against Scott-Knott's
# on the same data sets.
at200 <- results[results$K == 200 & results$status == "ok", ]
if ("Scott-Knott" %in% methods && nrow(at200)) {
  sk <- mean(at200$secs[at200$method == "Scott-Knott"])
  cat(sprintf(paste("\n== Seconds per data set at K = 200 (%d designs, %s",
                    "data sets each): Scott-Knott %.3f s ==\n"),
              length(unique(at200$design)), reps, sk))
  cost <- aggregate(secs ~ method, at200, mean)
  cost$"ratio to Scott-Knott" <- cost$secs / sk
  cost <- cost[order(match(cost$method, methods)), ]
  print(cost, row.names = FALSE, digits = 3)
  if (cached > 0) {
    cat("(peer times read from the cache were measured in an earlier run)\n")
  }
}

notOk <- results[results$status != "ok", ]
if (nrow(notOk)) {
  cat("\n== Answers missing ==\n")
  why <- aggregate(rep ~ method + status + family, notOk, length)
  why$status <- substr(why$status, 1L, 90L)
  names(why)[names(why) == "rep"] <- "data sets"
  print(why[order(match(why$method, methods)), ], row.names = FALSE,
        right = FALSE)
  if (any(notOk$status == "skipped")) {
    cat("(skipped: not run above K =",
        paste(unique(vapply(peers, `[[`, 0, "maxK")[
          unique(notOk$method[notOk$status == "skipped"])]), collapse = ", "),
        "unless --all-peers)\n")
  }
}

utils::write.csv(results, file.path(cacheDir, "results.csv"),
                 row.names = FALSE)
utils::write.csv(summary, file.path(cacheDir, "summary.csv"),
                 row.names = FALSE)
cat("\nResults:", file.path(cacheDir, "results.csv"), "and summary.csv\n")
