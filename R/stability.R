# How sure a grouping is: the whole choice repeated on bootstrap replicates
# that resample the observations within each group. The replicates are
# drawn here, in this process, as group summaries; only the choice runs
# through the dispatcher, so every plan sees the same replicates.

#' How sure the grouping is: bootstrap stability of the clusters
#'
#' Repeats the whole choice of \code{\link{kelto_groups}} on \code{B}
#' bootstrap replicates of the data, each drawn by resampling the
#' observations within every group (with replacement, keeping the group
#' sizes), and reports how often the groups and the chosen clusters come
#' back.
#'
#' For every pair of groups, \code{pairs} holds the share of replicates in
#' which the two share a cluster. For every cluster of the chosen grouping,
#' \code{stability} is the mean over the replicates of its largest Jaccard
#' overlap with a cluster of the replicate (the size of the intersection
#' over the size of the union), as Hennig (2007) proposes; \code{exact} is
#' the share of replicates in which it reappears exactly, with the same
#' members, and \code{dissolved} the share in which its largest overlap is
#' at most 0.5. Hennig's reading: a cluster whose mean overlap is below
#' 0.6 should not be trusted; from 0.6 to 0.75 it shows a pattern, but
#' which groups belong to it is doubtful; from 0.75 it is valid and stable,
#' from 0.85 highly stable. Every group is present in every replicate (only
#' its observations are resampled), so the overlaps are between sets of
#' groups. A group resampled from few observations varies more between
#' replicates, so small groups weaken the stability of their clusters, as
#' they should.
#'
#' The replicates are drawn from R's random number generator in this
#' process before any is chosen on, so \code{set.seed()} fixes them. The
#' choices run through \code{future.apply::future_lapply}, in one chunk per
#' worker, when a \code{future::plan()} with several workers is set, and in
#' this process otherwise: every plan gives the same answer, replicate for
#' replicate.
#'
#' A group of n observations resampled with replacement scatters less than
#' its data, by (n - 1) / n in variance on average; since the choice reads
#' the noise from the variances within the groups, every resampled
#' observation is moved away from its group mean by \eqn{\sqrt{n / (n -
#' 1)}}{sqrt(n / (n - 1))}, as the residual bootstrap does with its
#' modified residuals (Davison and Hinkley 1997), so that replicates see
#' the noise the data hold.
#'
#' @param object a grouping from \code{\link{kelto_groups}}. Made from
#'   observations, its replicates resample them; made from group summaries
#'   alone (a database table, or a fit from \code{\link{kelto_stats}} with
#'   its variances), its replicates are the summaries that normal
#'   observations of each group's mean and variance would give (a
#'   parametric bootstrap; a group of one observation takes the pooled
#'   within-group variance).
#' @param B the number of bootstrap replicates, a whole number of at least
#'   2.
#' @param progress show a progress bar.
#' @param ... not used.
#' @return An object of class \code{"kelto_stability"}, a list with
#'   \item{pairs}{the K x K matrix of the share of replicates in which two
#'     groups share a cluster, with the group labels as dimnames (groups in
#'     the order of \code{object$stats}).}
#'   \item{clusters}{a data frame with one row per chosen cluster:
#'     \code{cluster} (its number in \code{object$cluster}),
#'     \code{members} (labels in order of their means), \code{groups} (their
#'     number), \code{stability}, \code{exact} and \code{dissolved}.}
#'   \item{jaccard}{the B x C matrix of each chosen cluster's largest
#'     Jaccard overlap in each replicate.}
#'   \item{replicates}{the B x K integer matrix of the cluster of every group
#'     in every replicate (numbered as \code{object$cluster} is).}
#'   \item{nclusters}{the number of clusters of every replicate.}
#'   \item{B}{the number of replicates.}
#'   \item{groups}{the grouping \code{object}.}
#'   \item{call}{the call.}
#' @references Hennig, C. (2007). Cluster-wise assessment of cluster
#'   stability. \emph{Computational Statistics & Data Analysis}, 52,
#'   258--271. \doi{10.1016/j.csda.2006.11.025}
#'
#'   Davison, A. C. and Hinkley, D. V. (1997). \emph{Bootstrap Methods and
#'   their Application}. Cambridge University Press.
#'
#'   Efron, B. and Tibshirani, R. J. (1993). \emph{An Introduction to the
#'   Bootstrap}. Chapman & Hall.
#' @seealso \code{\link{plot.kelto_stability}} for the picture,
#'   \code{\link{cluster_table}} for the clusters with their intervals and
#'   stabilities.
#' @examples
#' gr <- kelto_groups(count ~ spray, data = InsectSprays)
#' set.seed(1)
#' stab <- kelto_stability(gr, B = 20)
#' stab
#' round(stab$pairs, 2)
#' cluster_table(stab)
#' @export
kelto_stability <- function(object, B = 200, ...) {
  UseMethod("kelto_stability")
}

#' @export
kelto_stability.default <- function(object, B = 200, ...) {
  argumentError("'object' must be a grouping from kelto_groups(), not an ",
                "object of class \"", class(object)[1L], "\"")
}

#' @rdname kelto_stability
#' @export
kelto_stability.kelto_groups <- function(object, B = 200,
                                         progress = interactive(), ...) {
  call <- userCall(match.call(), "kelto_stability")
  checkNoExtra(...)
  B <- checkReplicates(B)
  progress <- checkFlag(progress, "progress")
  K <- nrow(object$stats)
  if (is.null(object$y) && !is.null(object$control)) {
    # Summaries alone (a database table, kelto_stats()): replicates of the
    # summaries that normal observations would give.
    draws <- drawNormalReplicates(object$stats, B)
    resampling <- "normal"
  } else {
    checkResamplable(object)
    draws <- widenReplicates(drawReplicates(object$y, object$g, K, B),
                             object$stats)
    resampling <- "observations"
  }
  job <- replicateJob(object$stats, object$control)
  parts <- runTasks(replicateTasks(draws, taskWorkers()), job, progress)
  replicates <- do.call(rbind, parts)
  dimnames(replicates) <- list(NULL, object$stats$label)
  out <- stabilityResult(object, replicates, call)
  out$resampling <- resampling
  out
}

checkReplicates <- function(B) {
  if (!is.numeric(B) || length(B) != 1L || !is.finite(B) || B < 2 ||
      B != round(B) || B > .Machine$integer.max) {
    argumentError("'B' must be a whole number of replicates, at least 2")
  }
  as.integer(B)
}

# Only a grouping that holds its observations can be resampled.
checkResamplable <- function(object) {
  y <- object$y
  g <- object$g
  K <- nrow(object$stats)
  if (is.null(y) || is.null(g)) {
    argumentError("'object' holds no observations (a grouping from group ",
                  "summaries): the bootstrap resamples observations, so ",
                  "give kelto_groups() the observations")
  }
  if (length(y) != length(g) || anyNA(g) || any(g < 1L | g > K) ||
      is.null(object$control)) {
    argumentError("'object' is not a grouping from kelto_groups(): its ",
                  "observations, groups or settings are missing or do not ",
                  "match")
  }
  # A group of one observation is the same in every replicate.
  single <- sum(tabulate(g, K) == 1L)
  if (single == K) {
    argumentError("every group of 'object' holds one observation: ",
                  "resampling within groups gives the data back each time, ",
                  "so the bootstrap cannot tell how sure the grouping is")
  }
  if (single > 0L) {
    keltoWarning("kelto_stability_warning", counted(single, "group"),
                 " of one observation never vary between replicates: the ",
                 "shares of their pairs overstate how sure they are")
  }
}

# The group means and variances of B replicates drawn from the summaries
# alone, as normal samples of each group's size would give them: the mean
# about the group's mean with its variance over n, the variance a scaled
# chi-squared with n - 1 degrees of freedom. A group's own variance is
# used, or the pooled within-group variance for a group of one observation,
# which has none. Drawn replicate by replicate, so replicate r is the same
# whatever B is.
drawNormalReplicates <- function(stats, B) {
  n <- as.double(stats$size)
  K <- length(n)
  df <- sum(n) - K
  if (df < 1) {
    argumentError("every group of 'object' holds one observation and no ",
                  "variance: the bootstrap cannot tell how sure the ",
                  "grouping is")
  }
  pooled <- sum((n - 1) * stats$variance) / df
  spread <- ifelse(n > 1, stats$variance, pooled)
  mean <- variance <- matrix(0, K, B)
  several <- n > 1
  for (r in seq_len(B)) {
    mean[, r] <- stats$mean + sqrt(spread / n) * stats::rnorm(K)
    variance[several, r] <- spread[several] *
      stats::rchisq(sum(several), n[several] - 1) / (n[several] - 1)
  }
  list(mean = mean, variance = variance)
}

# The group means and variances of B replicates, each resampling every
# group's observations with replacement (K x B matrices). The draws go
# replicate by replicate, so replicate r is the same whatever B is; they
# are summarised in blocks of replicates of about 2^20 observations, one
# pass of groupSummaries() per block.
drawReplicates <- function(y, g, K, B) {
  sorted <- order(g)
  y <- y[sorted]
  g <- g[sorted]
  N <- length(y)
  size <- tabulate(g, K)
  before <- (cumsum(size) - size)[g]
  # Positions of the observations in groups of each size: one draw of
  # sample.int() per size and replicate.
  classes <- split(seq_len(N), size[g])
  classSize <- as.integer(names(classes))
  mean <- variance <- matrix(0, K, B)
  block <- max(1L, min(B, 2^20 %/% N))
  for (first in seq(1L, B, by = block)) {
    reps <- first:min(B, first + block - 1L)
    pick <- matrix(0L, N, length(reps))
    for (j in seq_along(reps)) {
      for (c in seq_along(classes)) {
        at <- classes[[c]]
        pick[at, j] <- before[at] +
          sample.int(classSize[c], length(at), replace = TRUE)
      }
    }
    codes <- g + K * rep(seq_along(reps) - 1L, each = N)
    s <- groupSummaries(y[pick], codes, K * length(reps))
    mean[, reps] <- s$mean
    variance[, reps] <- s$variance
  }
  list(mean = mean, variance = variance)
}

# A group of n observations resampled with replacement scatters less than
# its data: the replicate's variance is (n - 1) / n of the group's on
# average, and so is the variance of its mean about the group mean. The
# choice reads the noise from the variances within groups, so plain
# replicates would see less noise than the data hold and split more. Each
# resampled observation is therefore moved away from its group mean by
# sqrt(n / (n - 1)), as modified residuals are in the residual bootstrap
# (Davison and Hinkley 1997, section 6.2): both variances are then right
# on average. On the summaries this is exact.
widenReplicates <- function(draws, stats) {
  n <- stats$size
  widen <- ifelse(n > 1L, sqrt(n / pmax(n - 1, 1)), 1)
  list(mean = stats$mean + widen * (draws$mean - stats$mean),
       variance = widen^2 * draws$variance)
}

# The replicates in chunks: as many as there are workers, and at least 20
# (where there are that many replicates) so that a progress bar moves.
replicateTasks <- function(draws, workers) {
  B <- ncol(draws$mean)
  chunks <- min(B, max(20L, workers))
  chunk <- split(seq_len(B), cut(seq_len(B), chunks, labels = FALSE))
  lapply(unname(chunk), function(reps) {
    list(replicates = reps,
         mean = draws$mean[, reps, drop = FALSE],
         variance = draws$variance[, reps, drop = FALSE])
  })
}

# The choice on every replicate of a chunk: one row of clusters per
# replicate. Built here so that a worker receives only the settings and the
# group summaries, not the caller's frame.
replicateJob <- function(stats, control) {
  force(stats)
  force(control)
  function(task) {
    out <- matrix(0L, length(task$replicates), nrow(stats))
    for (j in seq_along(task$replicates)) {
      stats$mean <- task$mean[, j]
      stats$variance <- task$variance[, j]
      choice <- tryCatch(groupChoice(stats, control), error = function(e) {
        e$message <- paste0("bootstrap replicate ", task$replicates[j], ": ",
                            conditionMessage(e))
        stop(e)
      })
      out[j, ] <- as.integer(choice$cluster)
    }
    out
  }
}

stabilityResult <- function(object, replicates, call) {
  chosen <- as.integer(object$cluster)
  overlap <- clusterOverlaps(chosen, replicates)
  ids <- sort(unique(chosen))
  stats <- object$stats
  members <- split(seq_along(chosen), factor(chosen, ids))
  clusters <- data.frame(
    cluster = ids,
    members = vapply(members, function(i) {
      paste(stats$label[i[order(stats$mean[i])]], collapse = ", ")
    }, character(1)),
    groups = lengths(members, use.names = FALSE),
    stability = colMeans(overlap$jaccard),
    exact = colMeans(overlap$exact),
    dissolved = colMeans(overlap$jaccard <= 0.5),
    row.names = NULL, stringsAsFactors = FALSE)
  colnames(overlap$jaccard) <- ids
  out <- list(pairs = pairShares(replicates, stats$label),
              clusters = clusters, jaccard = overlap$jaccard,
              replicates = replicates,
              nclusters = apply(replicates, 1L, function(v) length(unique(v))),
              B = nrow(replicates), groups = object, call = call)
  class(out) <- "kelto_stability"
  out
}

# The share of replicates in which each pair of groups shares a cluster:
# the cross product of the replicates' cluster indicator matrices, taken in
# blocks of about 2^22 entries. Counts of ones are exact in doubles.
pairShares <- function(replicates, labels) {
  B <- nrow(replicates)
  K <- ncol(replicates)
  width <- apply(replicates, 1L, max)
  together <- matrix(0, K, K)
  block <- max(1L, (2^22 / K) %/% max(width))
  for (first in seq(1L, B, by = block)) {
    reps <- first:min(B, first + block - 1L)
    offset <- cumsum(width[reps]) - width[reps]
    z <- matrix(0, K, sum(width[reps]))
    z[cbind(rep(seq_len(K), length(reps)),
            as.vector(t(replicates[reps, , drop = FALSE]) +
                        rep(offset, each = K)))] <- 1
    together <- together + tcrossprod(z)
  }
  dimnames(together) <- list(labels, labels)
  together / B
}

# For each chosen cluster and replicate: the largest Jaccard overlap with a
# cluster of the replicate, and whether one of them has the same members.
clusterOverlaps <- function(chosen, replicates) {
  ids <- sort(unique(chosen))
  code <- match(chosen, ids)
  C <- length(ids)
  own <- tabulate(code, C)
  B <- nrow(replicates)
  jaccard <- matrix(0, B, C)
  exact <- matrix(FALSE, B, C)
  for (r in seq_len(B)) {
    v <- replicates[r, ]
    D <- max(v)
    common <- matrix(tabulate(code + C * (v - 1L), C * D), C, D)
    other <- tabulate(v, D)
    union <- outer(own, other, "+") - common
    share <- common / union
    jaccard[r, ] <- share[cbind(seq_len(C), max.col(share, "first"))]
    exact[r, ] <- rowSums(common == own & common == rep(other, each = C)) > 0
  }
  list(jaccard = jaccard, exact = exact)
}

#' @rdname kelto_stability
#' @param x a result of \code{kelto_stability}.
#' @param digits significant digits to print.
#' @export
print.kelto_stability <- function(x, digits = max(3L, getOption("digits") - 4L),
                                  ...) {
  cat("Bootstrap stability of a grouping\n")
  printCall(x$call)
  K <- ncol(x$pairs)
  if (identical(x$resampling, "normal")) {
    cat(sprintf(paste0("%d replicates of the summaries of %s, as normal ",
                       "observations would give them\n"),
                x$B, counted(K, "group")))
  } else {
    cat(sprintf("%d replicates resampling the observations within %s\n",
                x$B, counted(K, "group")))
  }
  counts <- replicateCounts(x)
  found <- as.integer(names(counts))
  cat("Chosen: ", counted(nrow(x$clusters), "cluster"), "; ", sep = "")
  if (length(found) == 1L) {
    cat("every replicate found", found, "\n")
  } else {
    cat(sprintf("the replicates found %d to %d (%d in %s of them)\n",
                min(found), max(found), found[which.max(counts)],
                percent(max(counts) / x$B)))
  }
  print(shortMembers(x$clusters, x$groups), digits = digits,
        row.names = FALSE)
  cat("stability: the mean of its largest Jaccard overlap with a cluster of",
      "a replicate;\nexact: the share of replicates in which it reappears;",
      "dissolved: in which that\noverlap is at most 0.5\n")
  invisible(x)
}

# The clusters with the members of a long one shortened to its first few
# labels (in order of their means), for printing beside their number.
shortMembers <- function(clusters, groups, most = 6L) {
  long <- clusters$groups > most
  stats <- groups$stats
  for (i in which(long)) {
    at <- which(groups$cluster == clusters$cluster[i])
    first <- stats$label[at[order(stats$mean[at])][seq_len(most - 1L)]]
    clusters$members[i] <- paste0(paste(first, collapse = ", "), ", ...")
  }
  clusters
}

# How many replicates found each number of clusters.
replicateCounts <- function(x) table(x$nclusters)

percent <- function(share) sprintf("%.0f%%", 100 * share)

#' @rdname kelto_stability
#' @export
summary.kelto_stability <- function(object, ...) {
  pairs <- object$pairs
  chosen <- as.integer(object$groups$cluster)
  stats <- object$groups$stats
  K <- length(chosen)
  same <- outer(chosen, chosen, "==")
  diag(same) <- FALSE
  # Each group's share with the other members of its cluster, and the group
  # outside its cluster that it joins most often.
  inside <- ifelse(rowSums(same) > 0,
                   rowSums(pairs * same) / pmax(rowSums(same), 1), NA_real_)
  outsidePairs <- pairs
  outsidePairs[outer(chosen, chosen, "==")] <- -Inf
  nearest <- max.col(outsidePairs, "first")
  nearestShare <- outsidePairs[cbind(seq_len(K), nearest)]
  # A group that never joins another cluster has no nearest one.
  none <- !(nearestShare > 0)
  groups <- data.frame(
    group = stats$label, mean = stats$mean, size = stats$size,
    cluster = chosen, within = inside,
    nearest = ifelse(none, NA_character_, stats$label[nearest]),
    nearest.share = ifelse(is.finite(nearestShare), nearestShare, NA_real_),
    stringsAsFactors = FALSE)
  groups <- groups[order(chosen, stats$mean), , drop = FALSE]
  rownames(groups) <- NULL
  out <- list(clusters = object$clusters, groups = groups,
              grouping = object$groups,
              counts = replicateCounts(object), B = object$B,
              call = object$call)
  class(out) <- "summary.kelto_stability"
  out
}

#' @rdname kelto_stability
#' @export
print.summary.kelto_stability <- function(x, digits = max(3L, getOption("digits") - 4L),
                                          ...) {
  cat("Bootstrap stability of a grouping\n")
  printCall(x$call)
  cat(sprintf("%d replicates. Number of clusters in the replicates:\n", x$B))
  print(x$counts)
  cat("\nClusters:\n")
  print(shortMembers(x$clusters, x$grouping), digits = digits,
        row.names = FALSE)
  cat("\nGroups (within: mean share with the other members of its cluster;",
      "nearest: the group outside it that it joins most often):\n")
  print(x$groups, digits = digits, row.names = FALSE)
  invisible(x)
}

#' @details For a result of \code{\link{kelto_stability}},
#'   \code{cluster_table} gives the table of the grouping it resampled with
#'   three more columns, each cluster's \code{stability}, \code{exact} and
#'   \code{dissolved} shares over the bootstrap replicates.
#' @rdname cluster_table
#' @examples
#' # with the stability of each cluster over bootstrap replicates
#' set.seed(1)
#' cluster_table(kelto_stability(kelto_groups(count ~ spray,
#'                                            data = InsectSprays), B = 20))
#' @export
cluster_table.kelto_stability <- function(object, ...) {
  table <- cluster_table(object$groups, ...)
  row <- matchClusters(table, object)
  table$stability <- object$clusters$stability[row]
  table$exact <- object$clusters$exact[row]
  table$dissolved <- object$clusters$dissolved[row]
  table
}

# For each row of a grouping's table, the row of the same cluster in the
# stability's clusters: by members, or by number where the table's members
# are not written out in full; never a guess.
matchClusters <- function(table, object) {
  clusters <- object$clusters
  key <- function(members) {
    vapply(strsplit(members, ", ", fixed = TRUE),
           function(p) paste(sort(p), collapse = "\r"), character(1))
  }
  row <- match(key(table$members), key(clusters$members))
  if (anyNA(row)) {
    row <- match(table$cluster, clusters$cluster)
    if (anyNA(row) || any(table$groups != clusters$groups[row])) {
      keltoError("kelto_mismatch_error", "the clusters of the grouping's ",
                 "table do not match those of the stability")
    }
  }
  row
}

#' @rdname kelto_stability
#' @export
tidy.kelto_stability <- function(x, ...) {
  x$clusters
}
