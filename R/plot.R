#' Plot the solution path
#'
#' Draws the coefficient of every group against \eqn{\lambda}, with the
#' group labels at the left, where the lines start from the group means,
#' and the response's scale on the right.
#'
#' Groups are coloured by the cluster they belong to at the first level of
#' \code{lambda}: by default the level of the last event before all groups
#' are one cluster, so that the colours show the last clusters to fuse. A
#' piece of the path that gathers groups of several of these clusters is
#' grey. With more than eight clusters at that level, only the eight that
#' hold the most groups get colours and the other groups are light grey, so
#' that the colours stay few enough to tell apart.
#'
#' The levels of \code{lambda} are marked by dotted lines, labelled by their
#' names (as in \code{c(lambda.1se = 0.3)}), by the criterion that chose
#' them, or by their value.
#'
#' Labels that would overlap are thinned: a label is written only where it
#' fits at the start of its own line, so with many groups some lines go
#' without one (\code{labels = FALSE} writes none).
#'
#' The scale of \eqn{\lambda} depends on the sizes and on the weights (under
#' the default weights \eqn{n_k n_l}{n_k n_l} it shrinks as the groups
#' grow: with every size doubled the same path comes at half the levels;
#' see "The scale of lambda" in the Details of \code{\link{kelto}});
#' \code{fraction = TRUE} draws \eqn{\lambda} as a fraction of the last
#' fusion level instead, from 0 to 1, which compares across data sets.
#'
#' @param x a fit from \code{\link{kelto}}.
#' @param log draw \eqn{\lambda} on a logarithmic axis (the path then starts
#'   a decade below its first positive event level).
#' @param lambda levels to mark: numbers (their names become the labels),
#'   or "BIC", "AIC", "GCV" for the levels these criteria choose (see
#'   \code{\link{kelto_select}}). The first gives the colours.
#' @param col colours of the clusters, recycled; by default a palette.
#' @param labels write the group labels beside the lines.
#' @param fraction draw \eqn{\lambda} as a fraction of the last fusion
#'   level.
#' @param xlab,ylab,main axis labels and title; by default the x axis is
#'   \eqn{\lambda} and the y axis is named after the response of the
#'   formula.
#' @param ... further graphical parameters for \code{plot}.
#' @return \code{x}, invisibly.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' plot(fit)
#' plot(fit, log = TRUE, lambda = "BIC")
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' plot(cvfit$fit, lambda = c(lambda.1se = cvfit$lambda.1se,
#'                            lambda.min = cvfit$lambda.min), fraction = TRUE)
#' @export
plot.kelto <- function(x, log = FALSE, lambda = NULL, col = NULL,
                       labels = TRUE, fraction = FALSE, xlab = NULL,
                       ylab = responseLabel(x), main = NULL, ...) {
  log <- checkFlag(log, "log")
  labels <- checkFlag(labels, "labels")
  fraction <- checkFlag(fraction, "fraction")
  path <- x$nodes
  top <- lastFusionLevel(x)
  # Past the last event the lines stay flat; draw a little of that.
  right <- top * 1.1
  left <- 0
  if (log) {
    events <- x$path$lambda[is.finite(x$path$lambda) & x$path$lambda > 0]
    left <- if (length(events)) min(events) / 10 else top / 100
  }
  marks <- markedLevels(x, lambda)
  if (length(marks)) {
    colourAt <- marks[[1L]]
  } else {
    several <- which(x$nclusters > 1L)
    colourAt <- if (length(several)) x$lambda[max(several)] else 0
  }
  cluster <- clusters(x, colourAt)[x$order, 1L]
  groupCol <- clusterColours(cluster, col)
  pieces <- pathSegments(path, left, right, log)
  # A cluster takes the colour of its members' cluster at `colourAt` when
  # they share one; a cluster that gathers several is drawn in grey.
  mixed <- mixedNodes(path, cluster)
  nodeCol <- ifelse(mixed, "grey55", groupCol[nodeLowest(path)])
  scale <- if (fraction) top else 1
  if (is.null(xlab)) xlab <- lambdaTitle(fraction)
  oldPar <- graphics::par(mar = c(5.1, 1.1 + labelWidth(x, labels),
                                  if (length(marks)) 5.1 else 4.1, 4.1))
  on.exit(graphics::par(oldPar))
  graphics::plot(range(pieces$x0, pieces$x1) / scale,
                 range(pieces$y0, pieces$y1), type = "n",
                 log = if (log) "x" else "", xlab = xlab, ylab = "",
                 main = main, yaxt = "n", ...)
  graphics::segments(pieces$x0 / scale, pieces$y0, pieces$x1 / scale,
                     pieces$y1, col = nodeCol[pieces$node])
  graphics::axis(4L)
  graphics::mtext(ylab, side = 4L, line = 2.5)
  if (length(marks)) {
    graphics::abline(v = marks / scale, lty = 3)
    markLabels(marks / scale, names(marks))
  }
  if (labels) {
    start <- coef.kelto(x, left)[x$order, 1L]
    shown <- labelPositions(start, graphics::strheight("M", cex = 0.8) * 1.2,
                            graphics::par("usr")[3:4])
    graphics::mtext(x$groups$label[x$order][shown$which], side = 2L,
                    at = shown$at, las = 1L, line = 0.4,
                    col = groupCol[shown$which], cex = 0.8)
  }
  graphics::box()
  invisible(x)
}

#' Plot the cross-validation curve
#'
#' The mean squared prediction error against \eqn{\lambda}, with error bars
#' of one standard error, the number of clusters of the fit on all data
#' along the top, and dotted lines at \code{lambda.min} and
#' \code{lambda.1se}, labelled.
#'
#' The curve that chose the levels (the refitted one, or the penalised one
#' under \code{relax = FALSE} in \code{\link{cv.kelto}}) is drawn in red
#' with its error bars; the other curve in grey, for comparison. The
#' refitted curve is a step function of \eqn{\lambda}: it changes only where
#' the partition does.
#'
#' @param x a result of \code{\link{cv.kelto}}.
#' @param log draw \eqn{\lambda} on a logarithmic axis (levels at 0 are left
#'   out).
#' @param fraction draw \eqn{\lambda} as a fraction of the last fusion level
#'   of the fit on all data (see \code{\link{plot.kelto}}).
#' @param both draw the other curve too.
#' @param xlab,ylab,main axis labels and title.
#' @param ... further graphical parameters for \code{plot}.
#' @return \code{x}, invisibly.
#' @examples
#' cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#' plot(cvfit)
#' plot(cvfit, fraction = TRUE, both = FALSE)
#' @export
plot.cv.kelto <- function(x, log = FALSE, fraction = FALSE, both = TRUE,
                          xlab = NULL, ylab = "mean squared prediction error",
                          main = NULL, ...) {
  log <- checkFlag(log, "log")
  fraction <- checkFlag(fraction, "fraction")
  both <- checkFlag(both, "both")
  relaxed <- isTRUE(x$relax)
  other <- if (both && !is.null(x$curves)) {
    x$curves[[if (relaxed) "penalised" else "relaxed"]]
  }
  if (is.null(main)) {
    main <- paste("Cross-validation of the",
                  if (relaxed) "refitted cluster means" else
                    "penalised coefficients")
  }
  scale <- if (fraction) lastFusionLevel(x$fit) else 1
  if (is.null(xlab)) xlab <- lambdaTitle(fraction)
  keep <- if (log) x$lambda > 0 else rep(TRUE, length(x$lambda))
  lambda <- x$lambda[keep] / scale
  lo <- x$cvlo[keep]
  up <- x$cvup[keep]
  ylim <- range(c(lo, up, x$cvm[keep], other$cvm[keep]), finite = TRUE)
  oldPar <- graphics::par(mar = c(5.1, 4.1, 6.1, 2.1))
  on.exit(graphics::par(oldPar))
  graphics::plot(lambda, x$cvm[keep], type = "n", ylim = ylim,
                 log = if (log) "x" else "", xlab = xlab, ylab = ylab, ...)
  graphics::title(main = main, line = 4.2)
  if (!is.null(other)) {
    graphics::points(lambda, other$cvm[keep], pch = 1, col = "grey55",
                     type = "o", lty = 1, cex = 0.6)
  }
  # Bars shorter than the device can draw would only warn.
  ok <- is.finite(lo) & is.finite(up) &
    graphics::grconvertY(up, to = "inches") -
    graphics::grconvertY(lo, to = "inches") > 1e-3
  graphics::arrows(lambda[ok], lo[ok], lambda[ok], up[ok], angle = 90,
                   code = 3, length = 0.03, col = "grey55")
  graphics::points(lambda, x$cvm[keep], pch = 20, col = "firebrick")
  chosen <- c(lambda.min = x$lambda.min, lambda.1se = x$lambda.1se) / scale
  graphics::abline(v = chosen, lty = 3)
  markLabels(chosen, names(chosen), inside = TRUE)
  # The number of clusters where it changes; axis() leaves out labels that
  # would overlap.
  counts <- x$nclusters[keep]
  changes <- c(TRUE, diff(counts) != 0)
  graphics::axis(3L, at = lambda[changes], labels = counts[changes],
                 cex.axis = 0.7, mgp = c(3, 0.4, 0), tcl = -0.2)
  graphics::mtext("number of clusters", side = 3L, line = 1.6, cex = 0.8)
  if (!is.null(other)) {
    graphics::legend("topleft", bty = "n", cex = 0.75,
                     legend = c(if (relaxed) "refitted" else "penalised",
                                if (relaxed) "penalised" else "refitted"),
                     col = c("firebrick", "grey55"), pch = c(20, 1),
                     lty = c(NA, 1))
  }
  invisible(x)
}

# The largest finite event level of a fit (1 when it has none), where the
# last clusters fuse.
lastFusionLevel <- function(fit) {
  events <- fit$path$lambda[is.finite(fit$path$lambda)]
  top <- if (length(events)) max(events) else 1
  if (top > 0) top else 1
}

lambdaTitle <- function(fraction) {
  if (fraction) expression(lambda ~ "/ last fusion level") else
    expression(lambda)
}

# The levels to mark on a path picture, named by the labels they get.
markedLevels <- function(x, lambda) {
  if (is.null(lambda)) return(numeric(0))
  if (is.character(lambda)) {
    criteria <- vapply(lambda, matchCriterion, character(1))
    return(stats::setNames(vapply(criteria, function(criterion) {
      kelto_select(x, criterion)
    }, numeric(1)), criteria))
  }
  marks <- checkLambda(lambda)
  given <- names(lambda)
  if (is.null(given)) given <- rep("", length(marks))
  names(marks) <- ifelse(nzchar(given), given,
                         paste("lambda =", format(marks, digits = 3)))
  marks
}

# Labels of vertical lines at `at`: above the plot region, or along the
# lines at its top when the top axis is taken.
markLabels <- function(at, text, inside = FALSE) {
  # Marks at one level share one label.
  text <- as.vector(tapply(text, match(at, at), paste, collapse = " = "))
  at <- unique(at)
  if (!inside) {
    graphics::mtext(text, side = 3L, at = at, line = 0.3, cex = 0.7,
                    col = "grey25")
    return(invisible())
  }
  graphics::text(at, graphics::par("usr")[4L], text, srt = 90,
                 adj = c(1.1, -0.4), cex = 0.7, col = "grey25")
}

# One colour per group from its cluster: a palette for a few clusters; with
# more than eight, only the eight with the most groups are coloured and the
# rest is light grey. `col` given by the user is recycled over all clusters.
clusterColours <- function(cluster, col) {
  n <- max(cluster)
  if (!is.null(col)) return(rep_len(col, n)[cluster])
  most <- 8L
  palette <- grDevices::hcl.colors(max(3L, min(n, most)), "Dark 3")
  if (n <= most) return(palette[cluster])
  groups <- tabulate(cluster, n)
  ranked <- order(-groups, seq_len(n))[seq_len(most)]
  ranked <- ranked[groups[ranked] > 1L]
  clusterCol <- rep("grey75", n)
  clusterCol[sort(ranked)] <- palette[seq_along(ranked)]
  clusterCol[cluster]
}

# The nodes whose members lie in more than one of the clusters `cluster`
# (by position). In a fusion tree nodes and clusters are position ranges
# and clusters are numbered along the positions, so the ends of a node's
# range tell; listing every member of every node would cost the sum of the
# tree's cluster sizes, up to K^2 / 2.
mixedNodes <- function(path, cluster) {
  lowest <- cluster[nodeLowest(path)]
  if (is.null(path$members)) {
    return(cluster[path$first + path$size - 1L] != lowest)
  }
  nodes <- seq_len(nodeCount(path))
  owner <- rep.int(nodes, path$size)
  other <- cluster[nodeMembers(path, nodes)] != lowest[owner]
  as.vector(rowsum(as.numeric(other), owner, reorder = FALSE)) > 0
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

# Where to write the labels of lines starting at `y`, at least `gap` apart
# and inside `limits`: spread a little where a few crowd, as long as every
# label stays within one gap of its line; where that cannot be, thinned to
# the labels that fit at their own lines. Returns the labels written
# (`which`, indices into y) and their positions (`at`).
labelPositions <- function(y, gap, limits) {
  at <- spreadPositions(y, gap)
  if (all(abs(at - y) <= gap) && min(at) >= limits[1L] - gap / 2 &&
      max(at) <= limits[2L] + gap / 2) {
    return(list(which = seq_along(y), at = at))
  }
  o <- order(y)
  kept <- logical(length(y))
  last <- -Inf
  for (i in o) {
    if (y[i] - last >= gap) {
      kept[i] <- TRUE
      last <- y[i]
    }
  }
  list(which = which(kept), at = y[kept])
}

# Label positions as close to `y` as possible, at least `gap` apart: labels
# that crowd form runs, each centred on the values of its labels, and runs
# that then overlap join (so a label moves at most half a run's height).
spreadPositions <- function(y, gap) {
  o <- order(y)
  v <- y[o]
  n <- length(v)
  # a stack of runs: first index, count and sum of their values
  first <- integer(n)
  count <- integer(n)
  total <- numeric(n)
  bottom <- function(r) total[r] / count[r] - (count[r] - 1) * gap / 2
  r <- 0L
  for (i in seq_len(n)) {
    r <- r + 1L
    first[r] <- i
    count[r] <- 1L
    total[r] <- v[i]
    while (r > 1L && bottom(r - 1L) + count[r - 1L] * gap > bottom(r)) {
      count[r - 1L] <- count[r - 1L] + count[r]
      total[r - 1L] <- total[r - 1L] + total[r]
      r <- r - 1L
    }
  }
  run <- rep.int(seq_len(r), count[seq_len(r)])
  p <- bottom(run) + (seq_len(n) - first[run]) * gap
  out <- numeric(n)
  out[o] <- p
  out
}

# The name of the response of a fit made from a formula.
responseLabel <- function(object) {
  if (is.null(object$terms)) "coefficient" else
    expressionText(object$terms[[2L]])
}
