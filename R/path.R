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
  path <- list(K = K, start = as.double(start), beta = as.double(beta),
               slope = as.double(slope), parent = as.integer(parent),
               first = as.integer(first), size = as.integer(size),
               kind = if (!is.null(kind)) as.integer(kind),
               members = if (!is.null(members)) as.integer(members))
  path <- settleFinalSlopes(path)
  path <- mergeRoundedLevels(path)
  checkPath(path)
}

nodeCount <- function(path) length(path$start)

# The level at which each node stops being current (Inf for a final one).
nodeEnd <- function(path) {
  c(path$start, Inf)[ifelse(path$parent > 0L, path$parent,
                            nodeCount(path) + 1L)]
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
  leaf <- nodeKind(path) == 0L
  leafSlope <- numeric(path$K)
  leafSlope[nodeLowest(path)[leaf]] <- abs(path$slope[leaf])
  members <- nodeMembers(path, final)
  owner <- rep(seq_along(final), path$size[final])
  scale <- as.vector(rowsum(leafSlope[members], owner, reorder = FALSE))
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

# The (node, level) pairs of the nodes current at each of the increasing
# `levels`: node i is current on [start_i, end_i).
currentPairs <- function(path, levels) {
  from <- findInterval(path$start, levels, left.open = TRUE) + 1L
  to <- findInterval(nodeEnd(path), levels, left.open = TRUE)
  count <- pmax(0L, to - from + 1L)
  list(node = rep.int(seq_len(nodeCount(path)), count),
       level = sequence(count, from = from))
}

# Coefficients and clusters of the groups (positions 1..K) at `levels`
# (increasing, distinct): K x L matrices. Clusters are numbered 1, 2, ... at
# each level in order of their lowest member, so equal partitions get equal
# numbers.
pathValues <- function(path, levels, cluster = TRUE) {
  K <- path$K
  L <- length(levels)
  pairs <- currentPairs(path, levels)
  node <- pairs$node
  value <- path$beta[node] + (levels[pairs$level] - path$start[node]) *
    path$slope[node]
  width <- path$size[node]
  offset <- as.double(K) * (pairs$level - 1L)
  cell <- nodeMembers(path, node) + rep.int(offset, width)
  beta <- matrix(NA_real_, K, L)
  beta[cell] <- rep.int(value, width)
  out <- list(beta = beta)
  if (cluster) {
    # A cluster's number is the count of clusters whose lowest member lies
    # at or below its own, at its level.
    lowest <- nodeLowest(path)[node] + offset
    mark <- numeric(K * L)
    mark[lowest] <- 1
    below <- cumsum(mark)
    before <- c(0, below[K * seq_len(L - 1L)])
    number <- as.integer(below[lowest] - before[pairs$level])
    clusters <- matrix(NA_integer_, K, L)
    clusters[cell] <- rep.int(number, width)
    out$cluster <- clusters
  }
  out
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

mergeRoundedLevels <- function(path) {
  made <- which(nodeKind(path) > 0L & path$start > 0)
  if (length(made) < 2L) return(path)
  level <- path$start[made]
  o <- order(level)
  sorted <- level[o]
  fresh <- c(TRUE, diff(sorted) > sameLevelTolerance * abs(sorted[-1L]))
  runStart <- sorted[fresh][cumsum(fresh)]
  moved <- made[o][!fresh]
  if (!length(moved)) return(path)
  target <- runStart[!fresh]
  path$beta[moved] <- path$beta[moved] +
    (target - path$start[moved]) * path$slope[moved]
  path$start[moved] <- target
  path
}

# One row per event level: what happened there, the fusions and splits (a
# fusion makes one node, a split two) and the number of clusters after it.
pathEvents <- function(path) {
  kind <- nodeKind(path)
  made <- which(kind > 0L)
  level <- path$start[made]
  levels <- sort(unique(level))
  event <- match(level, levels)
  isFusion <- kind[made] == 1L
  fusions <- tabulate(event[isFusion], length(levels))
  splits <- tabulate(event[!isFusion], length(levels)) %/% 2L
  nclusters <- path$K - cumsum(fusions) + cumsum(splits)
  kindName <- factor(1L + (splits > 0L) + (splits > 0L & fusions > 0L),
                     levels = 1:3,
                     labels = c("fusion", "split", "fusion and split"))
  data.frame(lambda = levels, kind = kindName,
             fusions = as.integer(fusions), splits = as.integer(splits),
             nclusters = as.integer(nclusters))
}

# The nodes that come into being at each event level of `events`.
eventNodes <- function(path, events) {
  made <- which(nodeKind(path) > 0L)
  split(made, factor(findInterval(path$start[made], events$lambda),
                     levels = seq_len(nrow(events))))
}
