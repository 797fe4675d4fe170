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
  knots <- x$lambda
  beta <- knotValues(x)$beta
  top <- if (length(knots) > 1L) max(knots) else 1
  # The lines are straight between events; past the last event they stay
  # flat, so draw a little of that.
  right <- top * 1.1
  if (log) {
    positive <- knots[knots > 0]
    left <- if (length(positive)) min(positive) / 10 else 0.01
    grid <- exp(seq(base::log(left), base::log(right), length.out = 200L))
    grid <- sort(unique(c(grid, knots[knots >= left])))
  } else {
    left <- 0
    grid <- sort(unique(c(knots, right)))
  }
  values <- pathValues(knots, beta, grid)
  if (is.null(lambda)) {
    several <- which(x$nclusters > 1L)
    colourAt <- if (length(several)) knots[max(several)] else 0
  } else {
    colourAt <- checkLambda(lambda)[1L]
  }
  cluster <- clusters(x, colourAt)[, 1L]
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(3L, max(cluster)), "Dark 3")
  }
  lineCol <- rep_len(col, max(cluster))[cluster]
  oldPar <- graphics::par(mar = c(5.1, 1.1 + labelWidth(x, labels), 4.1,
                                    4.1))
  on.exit(graphics::par(oldPar))
  graphics::matplot(grid, t(values), type = "l", lty = 1, col = lineCol,
                    log = if (log) "x" else "", xlab = xlab, ylab = "",
                    main = main, yaxt = "n", ...)
  graphics::axis(4L)
  graphics::mtext(ylab, side = 4L, line = 2.5)
  if (!is.null(lambda)) graphics::abline(v = colourAt, lty = 3)
  if (labels) {
    at <- spreadPositions(values[, 1L], graphics::strheight("M") * 1.2)
    graphics::mtext(x$groups$label, side = 2L, at = at, las = 1L,
                    line = 0.4, col = lineCol, cex = 0.8)
  }
  graphics::box()
  invisible(x)
}

# Coefficients of the groups on a grid of levels: the path is linear between
# its event levels and constant past the last one.
pathValues <- function(knots, beta, grid) {
  out <- t(apply(beta, 1L, function(b) {
    if (length(knots) == 1L) rep(b, length(grid))
    else stats::approx(knots, b, xout = grid, rule = 2)$y
  }))
  if (length(grid) == 1L) out <- t(out)
  out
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
