#' The fusion tree as a hierarchical clustering
#'
#' A path without splits is a tree of fusions: \code{as.hclust} turns it
#' into an \code{\link[stats]{hclust}} object whose merge heights are the
#' fusion levels, so that \code{plot}, \code{\link[stats]{cutree}} and
#' \code{\link[stats]{as.dendrogram}} work on it.
#' \code{cutree(as.hclust(fit), k)} gives the clusters of the path at any
#' level with k clusters (\code{\link{kelto_cut}} gives them from the fit).
#' Where several clusters fuse at one level, they are merged one after the
#' other at the same height.
#'
#' A path with splits is not a tree, and a path whose groups do not all
#' fuse at a finite level has no root; both are errors.
#'
#' @param x a fit from \code{\link{kelto}}.
#' @param ... not used.
#' @return An object of class \code{"hclust"} (or \code{"dendrogram"}).
#' @examples
#' fit <- kelto(weight ~ feed, data = chickwts)
#' tree <- as.hclust(fit)
#' plot(tree, ylab = "lambda")
#' cutree(tree, k = 3)
#' @importFrom stats as.hclust
#' @export
as.hclust.kelto <- function(x, ...) {
  K <- nrow(x$groups)
  if (sum(x$path$splits) > 0L) {
    keltoError("kelto_tree_error",
               "this path has splits, so it is not a tree; fit it with ",
               "split = FALSE or a scheme without splits to get one")
  }
  if (K < 2L) {
    keltoError("kelto_tree_error", "a tree needs at least two groups")
  }
  path <- x$nodes
  fusion <- which(nodeKind(path) == 1L)
  if (length(fusion) != K - 1L || !all(is.finite(path$start[fusion]))) {
    keltoError("kelto_tree_error",
               "the groups do not all fuse at a finite level, so the path has ",
               "no root")
  }
  # Children before parents: by level, and at one level by size, since a
  # cluster is larger than the clusters it is made of.
  steps <- fusion[order(path$start[fusion], path$size[fusion])]
  child <- which(path$parent > 0L)
  child <- child[order(path$parent[child], nodeLowest(path)[child])]
  # the two children of every fusion, lower one first
  kids <- matrix(child, ncol = 2L, byrow = TRUE)
  kids <- kids[match(steps, path$parent[kids[, 1L]]), , drop = FALSE]
  id <- integer(nodeCount(path))
  leaves <- which(nodeKind(path) == 0L)
  id[leaves] <- -x$order[nodeLowest(path)[leaves]]
  id[steps] <- seq_along(steps)
  merge <- matrix(id[kids], ncol = 2L)
  # Without a call, plot() of the tree adds no "kelto (*, ...)" subtitle.
  tree <- list(merge = merge, height = path$start[steps],
               order = x$order, labels = x$groups$label,
               method = "kelto", call = NULL, dist.method = NULL)
  class(tree) <- "hclust"
  tree
}

#' @rdname as.hclust.kelto
#' @param object a fit from \code{\link{kelto}}.
#' @importFrom stats as.dendrogram
#' @export
as.dendrogram.kelto <- function(object, ...) {
  stats::as.dendrogram(as.hclust.kelto(object), ...)
}

#' The clusters of a fit with a given number of clusters
#'
#' Cuts the path where it has \code{k} clusters: the clusters of the
#' first level at which the path has that many, numbered as in
#' \code{\link{clusters}} (from the lowest cluster mean up). On a path
#' without splits these are the clusters of
#' \code{stats::cutree(as.hclust(fit), k)}, up to their numbering; the cut
#' works on a path with splits too. Where several clusters fuse at one
#' level the path never has the counts in between, and asking for one of
#' them is an error (the tree of \code{\link{as.hclust.kelto}} merges them
#' one after the other, which the path does not). To cut at a level, use
#' \code{clusters(fit, lambda)}.
#'
#' @param fit a fit from \code{\link{kelto}} or \code{\link{kelto_stats}}.
#' @param k the numbers of clusters: whole numbers from 1 to the number of
#'   groups.
#' @return The cluster of every group, named by the group labels: a vector
#'   for one \code{k}, else a matrix with one column per \code{k}.
#' @examples
#' fit <- kelto(weight ~ feed, data = chickwts)
#' kelto_cut(fit, k = 3)
#' kelto_cut(fit, k = c(2, 4))
#' @export
kelto_cut <- function(fit, k) {
  if (!inherits(fit, "kelto")) {
    argumentError("'fit' must be a fit from kelto() or kelto_stats()")
  }
  K <- nrow(fit$groups)
  if (!is.numeric(k) || length(k) < 1L || anyNA(k) || any(k != round(k)) ||
      any(k < 1) || any(k > K)) {
    argumentError("'k' must be whole numbers of clusters from 1 to the ",
                  "number of groups (", K, ")")
  }
  at <- match(k, fit$nclusters)
  if (anyNA(at)) {
    missed <- k[is.na(at)][1L]
    argumentError("the path never has ", missed, " clusters: its numbers ",
                  "of clusters are ", paste(unique(fit$nclusters),
                                            collapse = ", "))
  }
  out <- clusters.kelto(fit, fit$lambda[at])
  colnames(out) <- k
  if (length(k) == 1L) out[, 1L] else out
}
