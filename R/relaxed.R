# Refitted ("relaxed") coefficients: along the path the partitions are the
# model, and each partition is fitted without penalty, every group taking
# the mean of all observations of its cluster.

# The refitted cluster means of a partition, or of one partition per column.
#   groups:    a fit of class "kelto" or a data frame with columns mean and
#              size, one row per group;
#   partition: cluster ids, a vector with one entry per group or a matrix
#              groups x levels (any integer or factor-like ids per column).
# Returns a numeric matrix groups x levels (one column for a vector) with the
# dimnames of `partition` (row names from the group labels when it has
# none): the mean of every observation in the group's cluster, that is the
# size-weighted mean of the cluster's group means. A group alone in its
# cluster keeps its own mean exactly.
relaxedMeans <- function(groups, partition) {
  if (inherits(groups, "kelto")) groups <- groups$groups
  means <- as.double(groups$mean)
  sizes <- as.double(groups$size)
  K <- length(means)
  if (is.null(dim(partition))) {
    partition <- matrix(partition, ncol = 1L)
  }
  if (nrow(partition) != K) {
    stop("'partition' must give the cluster of every group (", K, ")",
         call. = FALSE)
  }
  if (anyNA(partition)) stop("'partition' holds missing clusters",
                             call. = FALSE)
  out <- matrix(means, K, ncol(partition))
  for (j in seq_len(ncol(partition))) {
    id <- match(partition[, j], unique(partition[, j]))
    total <- rowsum(sizes * means, id, reorder = FALSE)[, 1L]
    count <- rowsum(sizes, id, reorder = FALSE)[, 1L]
    shared <- (tabulate(id) > 1L)[id]
    out[shared, j] <- (total / count)[id][shared]
  }
  dimnames(out) <- dimnames(partition)
  if (is.null(rownames(out)) && !is.null(groups$label)) {
    rownames(out) <- groups$label
  }
  out
}

# The refitted coefficients of a fit at penalty levels: the partitions of
# the path at `lambda`, each fitted by its cluster means.
relaxedCoef <- function(object, lambda) {
  evaluatePath(object, lambda, cluster = FALSE, relax = TRUE)$beta
}
