checkLambda <- function(lambda, name = "lambda") {
  if (!is.numeric(lambda) || length(lambda) < 1L || anyNA(lambda) ||
      !all(is.finite(lambda)) || any(lambda < 0)) {
    stop("'", name, "' must be finite, non-negative numbers", call. = FALSE)
  }
  as.double(lambda)
}

lambdaNames <- function(lambda) {
  formatC(lambda, digits = 6L, format = "g")
}

# Coefficients and clusters of the groups (user order) at `lambda`.
evaluatePath <- function(object, lambda) {
  lambda <- checkLambda(lambda)
  sorted <- object$groups[object$sorting, , drop = FALSE]
  at <- pathAt(sorted, object$engine, lambda)
  back <- order(object$sorting)
  at$beta <- at$beta[back, , drop = FALSE]
  at$cluster <- at$cluster[back, , drop = FALSE]
  dimnames(at$beta) <- dimnames(at$cluster) <-
    list(object$groups$label, lambdaNames(lambda))
  at
}

#' Coefficients, predictions and clusters along the path
#'
#' \code{coef} gives the group coefficients at any penalty levels;
#' \code{predict} the fitted values of new observations from their group
#' labels; \code{clusters} the cluster of every group; \code{nclusters} the
#' number of clusters.
#'
#' Clusters are numbered 1, 2, ... at every level in the order of their
#' lowest group mean, so that cluster 1 holds the group with the smallest
#' mean. At a level where clusters fuse or split, the clusters formed there
#' are reported (the path is continuous, so the coefficients agree either
#' way).
#'
#' @param object a fit from \code{\link{kelto}}.
#' @param lambda penalty levels, non-negative, in any order; by default the
#'   event levels of the path (\code{object$lambda}).
#' @param newdata the groups of new observations: a vector of group labels,
#'   or a data frame holding the grouping variable of the formula. Without
#'   it, \code{predict} gives the coefficients of the groups.
#' @param ... not used.
#' @return \code{coef}: a matrix of coefficients, groups x levels, with the
#'   group labels as row names. \code{predict}: a matrix, observations x
#'   levels. \code{clusters}: an integer matrix, groups x levels.
#'   \code{nclusters}: an integer vector, one count per level.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' coef(fit, lambda = c(0, 0.05, 0.2))
#' predict(fit, newdata = c("C", "A", "A"), lambda = 0.05)
#' clusters(fit, lambda = 0.05)
#' nclusters(fit, lambda = c(0, 0.05, 1))
#' @export
coef.kelto <- function(object, lambda = object$lambda, ...) {
  evaluatePath(object, lambda)$beta
}

#' @rdname coef.kelto
#' @export
predict.kelto <- function(object, newdata, lambda = object$lambda, ...) {
  beta <- coef.kelto(object, lambda)
  if (missing(newdata) || is.null(newdata)) return(beta)
  labels <- newGroupLabels(object, newdata)
  rows <- match(labels, rownames(beta))
  if (anyNA(rows)) {
    unknown <- unique(labels[is.na(rows)])
    stop("'newdata' holds groups that the fit does not know: ",
         paste(utils::head(unknown, 5L), collapse = ", "),
         if (length(unknown) > 5L) ", ...", call. = FALSE)
  }
  out <- beta[rows, , drop = FALSE]
  rownames(out) <- if (is.data.frame(newdata)) rownames(newdata) else NULL
  out
}

newGroupLabels <- function(object, newdata) {
  if (is.data.frame(newdata)) {
    variable <- object$groupVariable
    if (is.null(variable) || !(variable %in% names(newdata))) {
      if (ncol(newdata) == 1L) return(as.character(newdata[[1L]]))
      stop("'newdata' must hold the grouping variable",
           if (!is.null(variable)) paste0(" '", variable, "'"),
           call. = FALSE)
    }
    newdata <- newdata[[variable]]
  }
  labels <- as.character(newdata)
  if (anyNA(labels)) stop("'newdata' holds missing groups", call. = FALSE)
  labels
}

#' @rdname coef.kelto
#' @export
clusters <- function(object, ...) UseMethod("clusters")

#' @rdname coef.kelto
#' @export
clusters.kelto <- function(object, lambda = object$lambda, ...) {
  evaluatePath(object, lambda)$cluster
}

#' @rdname coef.kelto
#' @export
nclusters <- function(object, ...) UseMethod("nclusters")

#' @rdname coef.kelto
#' @export
nclusters.kelto <- function(object, lambda = object$lambda, ...) {
  cluster <- clusters.kelto(object, lambda)
  out <- apply(cluster, 2L, function(z) length(unique(z)))
  names(out) <- colnames(cluster)
  out
}

counted <- function(n, word) {
  paste0(n, " ", word, if (n != 1L) "s")
}

algorithmName <- function(settings) {
  if (identical(settings$algorithm, "nosplit")) {
    "fusion tree (clusters never split)"
  } else {
    paste0("general path with split checks (clusters up to ",
           settings$mxSplitSize, " groups)")
  }
}

# Where the cluster count leaves K and where it reaches its end.
clusterRangeText <- function(x, digits) {
  K <- nrow(x$groups)
  fmt <- function(v) format(v, digits = digits)
  n <- x$nclusters
  if (length(n) == 1L && n[1L] == K) {
    return(paste0(K, " at every lambda (the groups never fuse)"))
  }
  start <- if (n[1L] == K) {
    paste0(K, " for lambda < ", fmt(x$lambda[2L]))
  } else {
    paste0(n[1L], " from lambda = 0 (equal means fused)")
  }
  last <- length(n)
  end <- if (last == 1L) "" else if (n[last] == 1L) {
    paste0(", 1 for lambda >= ", fmt(x$lambda[last]))
  } else {
    paste0(", ", n[last], " for lambda >= ", fmt(x$lambda[last]),
           " (no further fusion)")
  }
  paste0(start, end)
}

#' Print and summarise a fitted path
#'
#' @param x,object a fit from \code{\link{kelto}}.
#' @param digits significant digits to print.
#' @param ... not used.
#' @return \code{print} returns its argument invisibly; \code{summary} an
#'   object of class \code{"summary.kelto"} with the group summaries, the
#'   level at which each group first joins another and the events of the
#'   path.
#' @examples
#' fit <- kelto(weight ~ feed, data = chickwts)
#' print(fit)
#' summary(fit)
#' @export
print.kelto <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  K <- nrow(x$groups)
  cat("Pairwise fused one-way ANOVA path\n")
  if (!is.null(x$call)) {
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  }
  cat(sprintf("Groups: %d (%d observations)\n", K, sum(x$groups$size)))
  cat("Weights: \"", x$settings$weights, "\"",
      if (x$settings$weights %in% c("laplace", "gaussian", "adaptive")) {
        paste0(", gamma = ", format(x$settings$gamma, digits = digits))
      }, "\n", sep = "")
  cat("Algorithm: ", algorithmName(x$settings), "\n", sep = "")
  cat("Events: ", counted(sum(x$path$fusions), "fusion"), ", ",
      counted(sum(x$path$splits), "split"), " at ",
      counted(nrow(x$path), "level"), "\n", sep = "")
  if (K == 1L) {
    cat("A single group: its coefficient is its mean at every lambda\n")
  } else {
    cat("Clusters: ", clusterRangeText(x, digits), "\n", sep = "")
  }
  invisible(x)
}

#' @rdname print.kelto
#' @export
summary.kelto <- function(object, ...) {
  joins <- joinLevels(object)
  groups <- data.frame(group = object$groups$label,
                       size = object$groups$size,
                       mean = object$groups$mean, joins = joins,
                       stringsAsFactors = FALSE)
  out <- list(call = object$call, settings = object$settings,
              groups = groups, path = object$path)
  class(out) <- "summary.kelto"
  out
}

# The first level at which each group shares its cluster with another.
joinLevels <- function(object) {
  if (!is.null(object$tree)) {
    tree <- object$tree
    leaves <- which(tree$iup == tree$idown)
    joins <- rep(NA_real_, nrow(object$groups))
    up <- tree$lambda[tree$parent[leaves]]
    joins[object$sorting[tree$idown[leaves]]] <- ifelse(is.finite(up), up,
                                                        NA_real_)
    return(joins)
  }
  cluster <- knotValues(object)$cluster
  shared <- apply(cluster, 2L, function(z) tabulate(z)[z] > 1L)
  shared <- matrix(shared, nrow = nrow(object$groups))
  apply(shared, 1L, function(s) {
    if (any(s)) object$lambda[which(s)[1L]] else NA_real_
  })
}

#' @rdname print.kelto
#' @export
print.summary.kelto <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  cat("Pairwise fused one-way ANOVA path\n")
  if (!is.null(x$call)) {
    cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  }
  cat("Weights: \"", x$settings$weights, "\"; ", algorithmName(x$settings),
      "\n\nGroups (joins: the level at which the group first shares a ",
      "cluster):\n", sep = "")
  print(x$groups, digits = digits, row.names = FALSE)
  cat("\nEvents:")
  if (nrow(x$path) == 0L) {
    cat(" none\n")
  } else {
    cat("\n")
    print(x$path, digits = digits, row.names = FALSE, right = FALSE)
  }
  invisible(x)
}
