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
    stop("this path has splits, so it is not a tree; fit it with ",
         "split = FALSE or a scheme without splits to get one", call. = FALSE)
  }
  if (K < 2L) {
    stop("a tree needs at least two groups", call. = FALSE)
  }
  if (min(x$nclusters) > 1L) {
    stop("the groups do not all fuse at a finite level, so the path has ",
         "no root", call. = FALSE)
  }
  merged <- if (!is.null(x$tree)) treeMerges(x) else partitionMerges(x)
  merge <- merged$merge
  height <- merged$height
  tree <- list(merge = merge, height = height,
               order = leafOrder(merge), labels = x$groups$label,
               method = "kelto", call = x$call, dist.method = NULL)
  class(tree) <- "hclust"
  tree
}

# Merges of the fusion tree, children before parents; a level that lies a
# rounding error below a child's level is raised to it, so that the heights
# never decrease.
treeMerges <- function(x) {
  tree <- x$tree
  n <- nrow(tree)
  inner <- which(tree$iup > tree$idown)
  children <- split(seq_len(n), factor(tree$parent, levels = seq_len(n)))
  height <- tree$lambda
  for (i in rev(inner)) {
    height[i] <- max(height[i], height[children[[i]]])
  }
  steps <- inner[order(height[inner], -tree$depth[inner])]
  id <- integer(n)
  leaves <- which(tree$iup == tree$idown)
  id[leaves] <- -x$sorting[tree$idown[leaves]]
  merge <- matrix(0L, length(steps), 2L)
  for (r in seq_along(steps)) {
    kids <- children[[steps[r]]]
    kids <- kids[order(tree$idown[kids])]
    merge[r, ] <- id[kids]
    id[steps[r]] <- r
  }
  list(merge = merge, height = height[steps])
}

# Merges read from the partitions at the event levels: the old clusters
# inside each new one are merged one after the other at its level.
partitionMerges <- function(x) {
  K <- nrow(x$groups)
  cluster <- knotValues(x)$cluster
  id <- -seq_len(K)
  before <- seq_len(K)
  merge <- matrix(0L, K - 1L, 2L)
  height <- numeric(K - 1L)
  row <- 0L
  for (j in seq_along(x$lambda)) {
    after <- cluster[, j]
    for (cl in unique(after)) {
      members <- which(after == cl)
      parts <- unique(before[members])
      if (length(parts) < 2L) next
      first <- members[match(parts, before[members])]
      first <- first[order(x$groups$mean[first])]
      current <- id[first[1L]]
      for (p in first[-1L]) {
        row <- row + 1L
        merge[row, ] <- c(current, id[p])
        height[row] <- x$lambda[j]
        current <- row
      }
      id[members] <- current
    }
    before <- after
  }
  list(merge = merge, height = height)
}

# Leaves in the order of a depth-first walk from the last merge, so that
# the branches of the drawn tree do not cross.
leafOrder <- function(merge) {
  n <- nrow(merge)
  stack <- n
  out <- integer(0)
  while (length(stack)) {
    top <- stack[1L]
    stack <- stack[-1L]
    if (top < 0L) {
      out <- c(out, -top)
    } else {
      stack <- c(merge[top, ], stack)
    }
  }
  out
}

#' @rdname as.hclust.kelto
#' @param object a fit from \code{\link{kelto}}.
#' @importFrom stats as.dendrogram
#' @export
as.dendrogram.kelto <- function(object, ...) {
  stats::as.dendrogram(as.hclust.kelto(object), ...)
}
