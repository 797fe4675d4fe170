# The path object: every cluster that ever exists on the path, built once
# from the engine's result and self-contained afterwards.
#
# Groups are numbered 1..K in increasing order of their means (the order the
# engine works in). A node is one cluster during its life: it comes into
# being at level `start` with coefficient `beta` and moves with `slope` until
# it fuses or splits, at the `start` of its `parent` (0 for a final cluster,
# which lives on for ever). Its members are `size` group positions, read from
# `members` from index `first` on; in a fusion tree every cluster is a range
# of positions, `members` is NULL and the range starts at `first`. `kind` is
# 0 for a group on its own (a leaf), 1 for a fusion and 2 for one part of a
# split; NULL in a fusion tree, where a node is a leaf exactly when it has one
# member.
#
# The path is linear in lambda between events, so every question about it
# (coefficients, clusters, events, trees, pictures) is answered exactly from
# these vectors, in time and memory that grow with K and the number of nodes.

# The fusion tree of the no-split engine, from its path table: one row per
# node in pre-order, the lower child right after its parent and the upper
# child after the lower child's subtree (2 n - 1 rows for n groups).
treePath <- function(res, K) {
  idown <- res$idown
  size <- res$iup - idown + 1L
  n <- length(size)
  parent <- integer(n)
  inner <- which(size > 1L)
  lower <- inner + 1L
  upper <- inner + 2L * size[lower]
  parent[lower] <- inner
  parent[upper] <- inner
  newPath(K, start = res$lambda, beta = res$beta, slope = res$slope,
          parent = parent, first = idown, size = size)
}

# The general engine's path: its records ("nodes") and the path table whose
# rows list each record's members, record by record.
generalPath <- function(res, nodes, K) {
  first <- nodes$first
  newPath(K, start = res$lambda[first], beta = res$beta[first],
          slope = res$slope[first], parent = nodes$parent, first = first,
          size = nodes$size, kind = nodes$kind, members = res$class)
}

newPath <- function(K, start, beta, slope, parent, first, size, kind = NULL,
                    members = NULL) {
  path <- list(K = as.integer(K), start = as.double(start),
               beta = as.double(beta), slope = as.double(slope),
               parent = as.integer(parent), first = as.integer(first),
               size = as.integer(size),
               kind = if (!is.null(kind)) as.integer(kind),
               members = if (!is.null(members)) as.integer(members))
  settleFinalSlopes(path)
}

# The path with its event levels settled, and its event table: the path and
# the table are then one account of the same events.
finishPath <- function(path) {
  kind <- nodeKind(path)
  # Clusters formed at an infinite level never exist at any level: they are
  # no event.
  made <- which(kind > 0L & path$start < Inf)
  made <- made[order(path$start[made])]
  path <- mergeRoundedLevels(path, made)
  checkPath(path)
  list(path = path, events = pathEvents(path, made, kind[made] == 1L))
}

nodeCount <- function(path) length(path$start)

# The level at which each node stops being current (Inf for a final one).
nodeEnd <- function(path) {
  end <- rep.int(Inf, nodeCount(path))
  has <- path$parent > 0L
  end[has] <- path$start[path$parent[has]]
  end
}

# Positions of the members of `nodes`, node after node, each node's in
# increasing order.
nodeMembers <- function(path, nodes) {
  index <- sequence(path$size[nodes], from = path$first[nodes])
  if (is.null(path$members)) index else path$members[index]
}

# The lowest member of each node: the members of a node are listed in
# increasing order.
nodeLowest <- function(path) {
  if (is.null(path$members)) path$first else path$members[path$first]
}

nodeKind <- function(path) {
  if (!is.null(path$kind)) return(path$kind)
  as.integer(path$size > 1L)
}

# A final cluster gathers no pull from outside it (for one cluster of all
# groups, the weights' symmetry cancels the pulls of its members exactly), so
# its coefficient stays where it is: the engine's slope there is a rounding
# residue of a weighted average of slopes, which would make the coefficients
# drift for ever. A final slope is taken as 0 when it lies within the
# rounding of that average; a final cluster that really moves (clusters that
# never meet because they move apart) keeps its slope.
settleFinalSlopes <- function(path) {
  final <- which(path$parent == 0L & path$size > 1L)
  if (!length(final)) return(path)
  if (is.null(path$members)) {
    # Leaves of a fusion tree come in position order among its nodes.
    leafSlope <- abs(path$slope[path$size == 1L][order(
      path$first[path$size == 1L])])
    below <- c(0, cumsum(leafSlope))
    scale <- below[path$first[final] + path$size[final]] -
      below[path$first[final]]
  } else {
    leaf <- path$kind == 0L
    leafSlope <- numeric(path$K)
    leafSlope[path$members[path$first[leaf]]] <- abs(path$slope[leaf])
    owner <- rep.int(seq_along(final), path$size[final])
    scale <- as.vector(rowsum(leafSlope[nodeMembers(path, final)], owner,
                              reorder = FALSE))
  }
  residue <- abs(path$slope[final]) <= 64 * .Machine$double.eps *
    (scale + 1e-300)
  path$slope[final[residue]] <- 0
  path
}

# Every group lies in exactly one current cluster at every level: a node
# never comes into being after the cluster it becomes. The engine keeps that
# order; this is the guard against a fault there, since every answer below
# relies on it.
checkPath <- function(path) {
  end <- nodeEnd(path)
  if (anyNA(path$start) || any(path$start > end)) {
    stop("internal error: the engine's path has a cluster that forms after ",
         "the cluster it becomes; please report this input", call. = FALSE)
  }
  path
}

# Coefficients and clusters of the groups at `levels` (increasing,
# distinct): K x L matrices, row i for the group at position i, or, with
# `rowOf`, row rowOf[p] for the group at position p; `names` become the
# dimnames. Clusters are numbered 1, 2, ... at each level in order of their
# lowest member, so equal partitions get equal numbers.
pathValues <- function(path, levels, cluster = TRUE, rowOf = NULL,
                       names = NULL) {
  out <- nativeValues(path, levels, rowOf, cluster)
  K <- path$K
  L <- length(levels)
  shape <- function(x) {
    dim(x) <- c(K, L)
    dimnames(x) <- names
    x
  }
  list(beta = shape(out$beta),
       cluster = if (cluster) shape(out$cluster))
}

# The number of clusters at each of `levels` (any order).
pathClusterCount <- function(path, levels) {
  as.integer(findInterval(levels, sort(path$start)) -
               findInterval(levels, sort(nodeEnd(path))))
}

# Levels that differ only by rounding are one event: three clusters meeting
# in one point give two fusions a few units of the last place apart. The
# later ones are moved to the first level of their run (their lines moved
# along with them), so that the event table, the cluster counts and the
# coefficients all see one event there.
sameLevelTolerance <- 64 * .Machine$double.eps

mergeRoundedLevels <- function(path, made) {
  sorted <- path$start[made]
  if (length(sorted) < 2L) return(path)
  gap <- diff(sorted)
  fresh <- c(TRUE, !(is.finite(gap) &
                       gap <= sameLevelTolerance * abs(sorted[-1L])))
  if (all(fresh)) return(path)
  moved <- made[!fresh]
  target <- sorted[fresh][cumsum(fresh)][!fresh]
  path$beta[moved] <- path$beta[moved] +
    (target - path$start[moved]) * path$slope[moved]
  path$start[moved] <- target
  path
}

# One row per event level: what happened there, the fusions and splits (a
# fusion makes one node, a split two) and the number of clusters after it.
# `made` are the nodes that form, in increasing order of level.
pathEvents <- function(path, made, isFusion) {
  level <- path$start[made]
  fresh <- level != c(-Inf, level[-length(level)])
  levels <- level[fresh]
  event <- cumsum(fresh)
  fusions <- tabulate(event[isFusion], length(levels))
  splits <- tabulate(event[!isFusion], length(levels)) %/% 2L
  kind <- structure(1L + (splits > 0L) + (splits > 0L & fusions > 0L),
                    levels = c("fusion", "split", "fusion and split"),
                    class = "factor")
  newFrame(lambda = levels, kind = kind, fusions = fusions, splits = splits,
           nclusters = as.integer(path$K - cumsum(fusions) + cumsum(splits)))
}

# A data frame of the given columns, without data.frame()'s checks and
# copies.
newFrame <- function(...) {
  columns <- list(...)
  structure(columns, class = "data.frame",
            row.names = .set_row_names(length(columns[[1L]])))
}

# The nodes that come into being at each event level of `events`.
eventNodes <- function(path, events) {
  made <- which(nodeKind(path) > 0L)
  split(made, factor(findInterval(path$start[made], events$lambda),
                     levels = seq_len(nrow(events))))
}
