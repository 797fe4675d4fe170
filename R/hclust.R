#' The fusion tree as a hierarchical clustering
#'
#' A path without splits is a tree of fusions: \code{as.hclust} turns it
#' into an \code{\link[stats]{hclust}} object whose merge heights are the
#' fusion levels, so that \code{plot}, \code{\link[stats]{cutree}} and
#' \code{\link[stats]{as.dendrogram}} work on it.
#' \code{cutree(as.hclust(fit), k)} gives the clusters of the path at any
#' level with k clusters. Where several clusters fuse at one level, they are
#' merged one after the other at the same height.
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

#' Cut the fusion tree of a fit
#'
#' \code{\link[stats]{cutree}} made generic, so that it takes a fit as it
#' takes its tree: \code{cutree(fit, k = 3)} is
#' \code{cutree(as.hclust(fit), k = 3)}. Any other \code{tree} goes to
#' \code{stats::cutree} unchanged.
#'
#' @param tree a fit from \code{\link{kelto}}, or anything
#'   \code{stats::cutree} takes.
#' @param k,h the number of clusters, or the level (a \eqn{\lambda}{lambda})
#'   at which to cut, as in \code{stats::cutree}.
#' @return As \code{stats::cutree}: the cluster of every group (a vector,
#'   or a matrix for several \code{k} or \code{h}).
#' @examples
#' fit <- kelto(weight ~ feed, data = chickwts)
#' cutree(fit, k = 3)
#' cutree(fit, h = 1.2)
#' @export
cutree <- function(tree, k = NULL, h = NULL) UseMethod("cutree")

#' @rdname cutree
#' @export
cutree.default <- function(tree, k = NULL, h = NULL) {
  stats::cutree(tree, k = k, h = h)
}

#' @rdname cutree
#' @export
cutree.kelto <- function(tree, k = NULL, h = NULL) {
  K <- nrow(tree$groups)
  if (is.null(k) && is.null(h)) argumentError("give 'k' or 'h'")
  if (!is.null(k) && (!is.numeric(k) || length(k) < 1L || anyNA(k) ||
                      any(k < 1 | k > K | k != round(k)))) {
    argumentError("'k' must be whole numbers of clusters from 1 to ", K)
  }
  if (!is.null(h)) checkLambda(h, "h")
  stats::cutree(as.hclust.kelto(tree), k = k, h = h)
}
