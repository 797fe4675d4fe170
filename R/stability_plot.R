# Pictures of a bootstrap stability: the pair shares as a heatmap, the
# groups in the order the path gives them, the chosen clusters outlined.

#' Pictures of the bootstrap stability of a grouping
#'
#' A heatmap of the share of bootstrap replicates in which two groups share
#' a cluster (from \code{\link{kelto_stability}}), with the groups in the
#' order the path gives them (by the chosen clusters, then by their means),
#' the chosen clusters outlined as squares on the diagonal and a colour key.
#' A stable grouping shows dark squares on a light ground; groups that
#' wander between clusters show as shaded bands between squares.
#' \code{plot} draws it in base graphics; \code{autoplot} (registered when
#' \pkg{ggplot2} is loaded) returns it as a \code{ggplot} object.
#'
#' @param x,object a result of \code{\link{kelto_stability}}.
#' @param labels write the group labels along the axes; by default when
#'   there are at most 60 groups.
#' @param col the colours from share 0 to share 1.
#' @param border the colour of the outlines of the chosen clusters.
#' @param main the title.
#' @param ... further graphical parameters for \code{plot}; not used by
#'   \code{autoplot}.
#' @return \code{plot}: \code{x}, invisibly. \code{autoplot}: a
#'   \code{ggplot} object.
#' @examples
#' gr <- kelto_groups(count ~ spray, data = InsectSprays)
#' set.seed(1)
#' stab <- kelto_stability(gr, B = 20)
#' plot(stab)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   print(ggplot2::autoplot(stab))
#' }
#' @export
plot.kelto_stability <- function(x, labels = NULL, col = shareColours(),
                                 border = "red",
                                 main = "Bootstrap: groups sharing a cluster",
                                 ...) {
  view <- stabilityView(x, labels)
  K <- length(view$order)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1L), widths = c(1, graphics::lcm(2.5)))
  margin <- if (view$labels) 1.5 + 0.6 * max(nchar(view$label)) else 2
  graphics::par(mar = c(margin, margin, 4, 1))
  at <- seq_len(K)
  graphics::image(at, at, x$pairs[view$order, view$order], zlim = c(0, 1),
                  col = col, ylim = c(K + 0.5, 0.5), axes = FALSE,
                  xlab = "", ylab = "", main = main, ...)
  graphics::rect(view$from - 0.5, view$from - 0.5, view$to + 0.5,
                 view$to + 0.5, border = border, lwd = 2)
  graphics::box()
  if (view$labels) {
    size <- min(1, 30 / K)
    graphics::axis(1, at, view$label, las = 2, cex.axis = size)
    graphics::axis(2, at, view$label, las = 2, cex.axis = size)
  }
  # The key: the colours from 0 to 1 in a strip at the right.
  graphics::par(mar = c(margin, 0.5, 4, 3))
  steps <- seq(0, 1, length.out = length(col) + 1L)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, 1), xaxs = "i", yaxs = "i")
  graphics::rect(0, steps[-length(steps)], 1, steps[-1L], col = col,
                 border = NA)
  graphics::axis(4, las = 1)
  graphics::box()
  graphics::mtext("share", side = 3, line = 0.5)
  invisible(x)
}

#' @rdname plot.kelto_stability
autoplot.kelto_stability <- function(object, labels = NULL,
                                     col = shareColours(), border = "red",
                                     main = "Bootstrap: groups sharing a cluster",
                                     ...) {
  needGgplot()
  view <- stabilityView(object, labels)
  K <- length(view$order)
  at <- seq_len(K)
  tiles <- data.frame(x = rep(at, each = K), y = rep(at, K),
                      share = as.vector(object$pairs[view$order, view$order]))
  boxes <- data.frame(from = view$from - 0.5, to = view$to + 0.5)
  breaks <- if (view$labels) at else NULL
  .data <- ggplot2::.data
  ggplot2::ggplot(tiles, ggplot2::aes(.data$x, .data$y)) +
    ggplot2::geom_raster(ggplot2::aes(fill = .data$share)) +
    ggplot2::geom_rect(ggplot2::aes(xmin = .data$from, xmax = .data$to,
                                    ymin = .data$from, ymax = .data$to),
                       data = boxes, inherit.aes = FALSE, fill = NA,
                       colour = border) +
    ggplot2::scale_fill_gradientn(colours = col, limits = c(0, 1)) +
    ggplot2::scale_x_continuous(breaks = breaks, labels = view$label[breaks],
                                expand = c(0, 0)) +
    ggplot2::scale_y_reverse(breaks = breaks, labels = view$label[breaks],
                             expand = c(0, 0)) +
    ggplot2::coord_fixed() +
    ggplot2::labs(title = main, x = NULL, y = NULL, fill = "share") +
    ggplot2::theme(axis.text.x = ggplot2::element_text(angle = 90,
                                                       hjust = 1))
}

shareColours <- function() grDevices::hcl.colors(50, "Blues 3", rev = TRUE)

# The order of the groups on the axes (by chosen cluster, then by mean), the
# positions each chosen cluster spans there, and whether to write labels.
stabilityView <- function(x, labels) {
  stats <- x$groups$stats
  chosen <- as.integer(x$groups$cluster)
  order <- order(chosen, stats$mean)
  K <- length(order)
  labels <- if (is.null(labels)) K <= 60L else checkFlag(labels, "labels")
  runs <- rle(chosen[order])
  to <- cumsum(runs$lengths)
  list(order = order, label = stats$label[order], labels = labels,
       from = to - runs$lengths + 1L, to = to)
}
