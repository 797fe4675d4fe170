#' Pictures of the path and of the cross-validation curve with ggplot2
#'
#' \code{autoplot} methods for \pkg{ggplot2} users: the coefficient path of
#' every group against \eqn{\lambda}, coloured by the clusters at one level;
#' and the cross-validation curve with error bars of one standard error and
#' the chosen levels marked. They are registered when \pkg{ggplot2} is
#' loaded, so call them as \code{ggplot2::autoplot(fit)} (or
#' \code{autoplot(fit)} once \pkg{ggplot2} is attached). The base graphics
#' of \code{\link{plot.kelto}} and \code{\link{plot.cv.kelto}} need no
#' other package.
#'
#' The path is linear between its events, so the lines join its values at
#' the event levels; past the last event it is drawn flat for a tenth of
#' the range.
#'
#' @param object a fit from \code{\link{kelto}}, or a result of
#'   \code{\link{cv.kelto}}.
#' @param lambda the level whose clusters give the colours, marked by a
#'   dashed line: one level, or "BIC", "AIC" or "GCV" for the level the
#'   criterion chooses.
#' @param relax draw the refitted cluster means instead of the penalised
#'   coefficients (a step function of \eqn{\lambda}).
#' @param ... not used.
#' @return A \code{ggplot} object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   fit <- kelto(count ~ spray, data = InsectSprays)
#'   print(ggplot2::autoplot(fit))
#'   cvfit <- cv.kelto(count ~ spray, data = InsectSprays, nfolds = 5)
#'   print(ggplot2::autoplot(cvfit))
#' }
autoplot.kelto <- function(object, lambda = "BIC", relax = FALSE, ...) {
  needGgplot()
  relax <- checkFlag(relax, "relax")
  marked <- levelFit(object, lambda, relax = TRUE)
  knots <- object$lambda
  last <- max(knots)
  end <- if (last > 0) last * 1.1 else 1
  levels <- c(knots, end)
  long <- longPath(object, levels, relax, "coefficient")
  long$cluster <- factor(marked$cluster[long$group])
  .data <- ggplot2::.data
  label <- data.frame(group = object$groups$label, lambda = 0,
                      coefficient = object$groups$mean)
  ggplot2::ggplot(long, ggplot2::aes(.data$lambda, .data$coefficient,
                                     group = .data$group)) +
    # The refitted means are constant between events.
    (if (relax) ggplot2::geom_step else ggplot2::geom_line)(
      ggplot2::aes(colour = .data$cluster)) +
    ggplot2::geom_vline(xintercept = marked$lambda, linetype = "dashed") +
    ggplot2::geom_text(ggplot2::aes(label = .data$group), data = label,
                       hjust = 1.2, size = 3) +
    ggplot2::labs(x = expression(lambda), y = responseLabel(object),
                  colour = sprintf("cluster at\nlambda = %.3g",
                                   marked$lambda))
}

#' @rdname autoplot.kelto
autoplot.cv.kelto <- function(object, ...) {
  needGgplot()
  curve <- tidy.cv.kelto(object)
  curve$kind <- if (isTRUE(object$relax)) "refitted" else "penalised"
  if (!is.null(object$curves)) {
    other <- object$curves[[if (isTRUE(object$relax)) "penalised" else
      "relaxed"]]
    curve <- rbind(curve, data.frame(
      lambda = object$lambda, estimate = unname(other$cvm),
      std.error = unname(other$cvsd), conf.low = unname(other$cvlo),
      conf.high = unname(other$cvup), nclusters = object$nclusters,
      kind = if (isTRUE(object$relax)) "penalised" else "refitted"))
  }
  # The top axis names the number of clusters where it changes.
  changes <- c(TRUE, diff(object$nclusters) != 0)
  marks <- data.frame(lambda = c(object$lambda.min, object$lambda.1se),
                      rule = c("lambda.min", "lambda.1se"))
  .data <- ggplot2::.data
  ggplot2::ggplot(curve, ggplot2::aes(.data$lambda, .data$estimate,
                                      colour = .data$kind)) +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$conf.low,
                                        ymax = .data$conf.high),
                           colour = "grey60") +
    ggplot2::geom_point() +
    ggplot2::geom_vline(ggplot2::aes(xintercept = .data$lambda,
                                     linetype = .data$rule), data = marks) +
    ggplot2::scale_x_continuous(sec.axis = ggplot2::dup_axis(
      name = "number of clusters", breaks = object$lambda[changes],
      labels = object$nclusters[changes])) +
    ggplot2::labs(title = "Cross-validation", x = expression(lambda),
                  y = "mean squared prediction error", colour = NULL,
                  linetype = NULL)
}

needGgplot <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    keltoError("kelto_dependency_error",
               "this picture needs the ggplot2 package; plot() draws it with ",
               "base graphics")
  }
}

# Registers an S3 method for a generic of a suggested package when that
# package is loaded, now or later.
registerWhenLoaded <- function(package, generic, class, method) {
  register <- function(...) {
    registerS3method(generic, class, method, envir = asNamespace(package))
  }
  if (isNamespaceLoaded(package)) register()
  setHook(packageEvent(package, "onLoad"), register)
}
