#' Plot the solution path
#'
#' Draws the coefficient of every group against \eqn{\lambda}, with the
#' group labels at the left, where the lines start from the group means.
#' Groups are coloured by the cluster they belong to at \code{lambda}: by
#' default the level of the last event before all groups are one cluster, so
#' that the colours show the last clusters to fuse.
#'
#' @param x a fit from \code{\link{kelto}}.
#' @param log draw \eqn{\lambda} on a logarithmic axis (the path then starts
#'   a decade below its first positive event level).
#' @param lambda the level whose clusters give the colours; it is marked by
#'   a vertical line when given.
#' @param col colours of the clusters, recycled; by default a palette.
#' @param labels write the group labels beside the lines.
#' @param xlab,ylab,main axis labels and title.
#' @param ... further graphical parameters for \code{plot}.
#' @return \code{x}, invisibly.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' plot(fit)
#' plot(fit, log = TRUE, lambda = 0.05)
#' @export
plot.kelto <- function(x, log = FALSE, lambda = NULL, col = NULL,
                       labels = TRUE, xlab = expression(lambda),
                       ylab = "coefficient", main = NULL, ...) {
  log <- checkFlag(log, "log")
  path <- x$nodes
  events <- x$path$lambda[is.finite(x$path$lambda)]
  top <- if (length(events)) max(events) else 1
  if (top <= 0) top <- 1
  # Past the last event the lines stay flat; draw a little of that.
  right <- top * 1.1
  left <- 0
  if (log) {
    positive <- events[events > 0]
    left <- if (length(positive)) min(positive) / 10 else top / 100
  }
  if (is.null(lambda)) {
    several <- which(x$nclusters > 1L)
    colourAt <- if (length(several)) x$lambda[max(several)] else 0
  } else {
    colourAt <- checkLambda(lambda)[1L]
  }
  cluster <- clusters(x, colourAt)[x$order, 1L]
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(3L, max(cluster)), "Dark 3")
  }
  groupCol <- rep_len(col, max(cluster))[cluster]
  pieces <- pathSegments(path, left, right, log)
  # A cluster takes the colour of its members' cluster at `colourAt` when
  # they share one; a cluster that gathers several is drawn in grey.
  nodes <- seq_len(nodeCount(path))
  owner <- rep.int(nodes, path$size)
  lowest <- cluster[nodeLowest(path)]
  other <- cluster[nodeMembers(path, nodes)] != lowest[owner]
  mixed <- as.vector(rowsum(as.numeric(other), owner, reorder = FALSE)) > 0
  nodeCol <- ifelse(mixed, "grey55", groupCol[nodeLowest(path)])
  oldPar <- graphics::par(mar = c(5.1, 1.1 + labelWidth(x, labels), 4.1,
                                    4.1))
  on.exit(graphics::par(oldPar))
  graphics::plot(range(pieces$x0, pieces$x1), range(pieces$y0, pieces$y1),
                 type = "n", log = if (log) "x" else "", xlab = xlab,
                 ylab = "", main = main, yaxt = "n", ...)
  graphics::segments(pieces$x0, pieces$y0, pieces$x1, pieces$y1,
                     col = nodeCol[pieces$node])
  graphics::axis(4L)
  graphics::mtext(ylab, side = 4L, line = 2.5)
  if (!is.null(lambda)) graphics::abline(v = colourAt, lty = 3)
  if (labels) {
    start <- x$groups$mean[x$order]
    at <- spreadPositions(start, graphics::strheight("M") * 1.2)
    graphics::mtext(x$groups$label[x$order], side = 2L, at = at, las = 1L,
                    line = 0.4, col = groupCol, cex = 0.8)
  }
  graphics::box()
  invisible(x)
}

# The straight pieces that draw the path from `left` to `right`: one per
# cluster on a linear axis; on a logarithmic one, each cluster's line is
# broken at 200 levels spread evenly on the axis, so that it bends as a
# straight line does there.
pathSegments <- function(path, left, right, log) {
  from <- pmax(path$start, left)
  to <- pmin(nodeEnd(path), right)
  keep <- which(from < to)
  if (!log) {
    node <- keep
    x0 <- from[keep]
    x1 <- to[keep]
  } else {
    grid <- exp(seq(base::log(left), base::log(right), length.out = 200L))
    breaks <- lapply(keep, function(i) {
      c(from[i], grid[grid > from[i] & grid < to[i]], to[i])
    })
    node <- rep.int(keep, lengths(breaks) - 1L)
    x0 <- unlist(lapply(breaks, function(b) b[-length(b)]))
    x1 <- unlist(lapply(breaks, function(b) b[-1L]))
  }
  line <- function(i, at) path$beta[i] + (at - path$start[i]) * path$slope[i]
  list(node = node, x0 = x0, x1 = x1, y0 = line(node, x0),
       y1 = line(node, x1))
}

labelWidth <- function(x, labels) {
  if (!labels) return(0)
  widest <- max(nchar(x$groups$label))
  min(12, 0.6 * widest + 1)
}

# Label positions as close to `y` as possible, at least `gap` apart.
spreadPositions <- function(y, gap) {
  o <- order(y)
  p <- y[o]
  for (i in seq_along(p)[-1L]) p[i] <- max(p[i], p[i - 1L] + gap)
  # Centre the stack on the values it came from.
  p <- p - (mean(p) - mean(y[o]))
  out <- numeric(length(y))
  out[o] <- p
  out
}
