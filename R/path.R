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
  nativeTreePath(res, K)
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
  path
}

# The path with what rounding leaves settled, its event table, and the
# fit's levels from 0 with the number of clusters from each (list(path,
# events, lambda, nclusters)): the path and the table are then one account
# of the same events. A final
# cluster's slope that is only the rounding residue of its members' slopes
# becomes 0 (such a cluster gathers no pull from outside, so it stays
# where it is; a final cluster that really moves keeps its slope); levels
# that rounding cannot tell apart become one event (three clusters meeting
# in one point give two fusions a few units of the last place apart, more
# when the means lie far from 0), the later nodes moved along their lines to
# the first level of the run. A node that forms after the node it becomes
# is an error: every answer relies on each group lying in exactly one
# current cluster at every level.
finishPath <- function(path) {
  settledNodes(nativeFinish(path))
}

# pathFinish's result as finishPath() gives it.
settledNodes <- function(settled) {
  # Meetings that leave the partition as it was are gone from the events;
  # their nodes go too.
  if (!is.null(settled$kept)) {
    settled$path <- keptNodes(settled$path, settled$kept == 1L)
  }
  settled[c("path", "events", "lambda", "nclusters")]
}

nodeCount <- function(path) length(path$start)

# The path without the nodes not `kept` (none of which a kept node becomes),
# renumbered; the member lists stay where they are.
keptNodes <- function(path, kept) {
  id <- cumsum(kept)
  parent <- path$parent[kept]
  path$parent <- ifelse(parent > 0L, id[pmax(parent, 1L)], 0L)
  for (field in c("start", "beta", "slope", "first", "size", "kind")) {
    path[[field]] <- path[[field]][kept]
  }
  path
}

# The level at which each node stops being current (Inf for a final one).
nodeEnd <- function(path) {
  end <- rep.int(Inf, nodeCount(path))
  has <- path$parent > 0L
  end[has] <- path$start[path$parent[has]]
  end
}

# Positions of the members of `nodes`, node after node, each node's in
# increasing order (or only its `most` lowest).
nodeMembers <- function(path, nodes, most = NULL) {
  size <- path$size[nodes]
  if (!is.null(most)) size <- pmin(size, most)
  index <- sequence(size, from = path$first[nodes])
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

# Coefficients and clusters of the groups at `levels` (increasing,
# distinct): K x L matrices, row i for the group at position i, or, with
# `rowOf`, row rowOf[p] for the group at position p; `names` become the
# dimnames. Clusters are numbered 1, 2, ... at each level in order of their
# lowest member, so equal partitions get equal numbers.
pathValues <- function(path, levels, cluster = TRUE, rowOf = NULL,
                       names = NULL, nodeValue = NULL) {
  out <- nativeValues(path, levels, rowOf, cluster, nodeValue)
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
  as.integer(findInterval(levels, increasing(path$start)) -
               findInterval(levels, increasing(nodeEnd(path))))
}

# A data frame of the given columns, without data.frame()'s checks and
# copies.
newFrame <- function(...) {
  columns <- list(...)
  attr(columns, "row.names") <- .set_row_names(length(columns[[1L]]))
  class(columns) <- "data.frame"
  columns
}

# The nodes that come into being at each event level of `events`.
eventNodes <- function(path, events) {
  made <- which(nodeKind(path) > 0L & path$start < Inf)
  split(made, factor(findInterval(path$start[made], events$lambda),
                     levels = seq_len(nrow(events))))
}
