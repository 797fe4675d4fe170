# What a grouping answers: its clusters, coefficients, tables and picture,
# all read from the choice itself.

#' @rdname kelto_groups
#' @export
print.kelto_groups <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...) {
  cat("Which groups differ: pairwise fused one-way ANOVA\n")
  printCall(x$call)
  K <- nrow(x$stats)
  cat("Groups: ", K, " (", sum(x$stats$size), " observations)\n", sep = "")
  printDropped(x)
  cat("Noise sd: ", format(x$sigma, digits = digits),
      if (is.finite(x$df)) paste0(" (within groups, ", x$df, " df)") else
        " (given)", "\n", sep = "")
  cat("Test of no difference: p = ", format.pval(x$p.value, digits = digits),
      "\n", sep = "")
  cat("Clusters: ", x$nclusters, "\n", sep = "")
  texts <- vapply(split(names(x$cluster), x$cluster), function(labels) {
    shown <- utils::head(labels, 6L)
    paste0("{", paste(shown, collapse = ", "),
           if (length(labels) > 6L) paste0(", ... (", length(labels), ")"),
           "}")
  }, character(1))
  means <- format(sort(unique(x$coefficients)), digits = digits)
  shown <- utils::head(seq_along(texts), 20L)
  cat(paste0("  ", format(means[shown]), "  ", texts[shown]), sep = "\n")
  if (length(texts) > 20L) cat("  ... and", length(texts) - 20L, "more\n")
  invisible(x)
}

#' @rdname kelto_groups
#' @export
clusters.kelto_groups <- function(object, ...) {
  checkNoExtra(...)
  object$cluster
}

#' @rdname kelto_groups
#' @export
nclusters.kelto_groups <- function(object, ...) {
  checkNoExtra(...)
  object$nclusters
}

#' @rdname kelto_groups
#' @export
members.kelto_groups <- function(object, ...) {
  checkNoExtra(...)
  unname(split(names(object$cluster), object$cluster))
}

#' @rdname kelto_groups
#' @export
coef.kelto_groups <- function(object, ...) {
  checkNoExtra(...)
  object$coefficients
}

#' @rdname kelto_groups
#' @param newdata group labels, or a data frame holding the grouping
#'   variable; by default the coefficients of all groups.
#' @export
predict.kelto_groups <- function(object, newdata, ...) {
  checkNoExtra(...)
  beta <- object$coefficients
  if (missing(newdata) || is.null(newdata)) return(beta)
  unname(beta[newGroupRows(object, newdata, names(beta), "grouping")])
}

#' @rdname cluster_table
#' @export
cluster_table.kelto_groups <- function(object, conf.level = 0.95, ...) {
  checkNoExtra(...)
  spread <- if (is.finite(object$df)) {
    list(sigma = object$sigma, df = object$df)
  } else {
    list(sigma = object$sigma, df = Inf)
  }
  groupingTable(object$stats, object$cluster, object$coefficients, spread,
                conf.level)
}

#' @rdname kelto_groups
#' @param level the confidence level of the intervals drawn around the group
#'   means.
#' @param col the colours of the clusters, recycled.
#' @param main,xlab,ylab as for \code{\link[graphics]{plot.default}}.
#' @export
plot.kelto_groups <- function(x, level = 0.95, col = NULL, main = NULL,
                              xlab = NULL, ylab = "mean", ...) {
  stats <- x$stats
  K <- nrow(stats)
  o <- order(x$cluster, stats$mean)
  half <- stats::qnorm((1 + level) / 2) * x$sigma / sqrt(stats$size[o])
  colour <- clusterColours(x$cluster[o], col)
  lineColour <- clusterColours(seq_len(x$nclusters), col)
  if (is.null(main)) main <- paste(x$nclusters, "clusters")
  if (is.null(xlab)) xlab <- if (K <= 40L) "" else "groups, by cluster and mean"
  mean <- stats$mean[o]
  graphics::plot(seq_len(K), mean, ylim = range(mean - half, mean + half),
                 pch = 19, col = colour, xaxt = "n", main = main,
                 xlab = xlab, ylab = ylab, ...)
  graphics::segments(seq_len(K), mean - half, seq_len(K), mean + half,
                     col = colour)
  if (K <= 40L) {
    graphics::axis(1, at = seq_len(K), labels = stats$label[o], las = 2,
                   cex.axis = 0.8)
  }
  ends <- cumsum(tabulate(x$cluster, x$nclusters))
  starts <- c(1L, utils::head(ends, -1L) + 1L)
  graphics::segments(starts - 0.4, sort(unique(x$coefficients)), ends + 0.4,
                     sort(unique(x$coefficients)), lwd = 2,
                     col = lineColour)
  invisible(x)
}
