checkLambda <- function(lambda, name = "lambda") {
  if (!is.numeric(lambda) || length(lambda) < 1L || anyNA(lambda) ||
      !all(is.finite(lambda)) || any(lambda < 0)) {
    argumentError("'", name, "' must be finite, non-negative numbers")
  }
  as.double(lambda)
}

lambdaNames <- function(lambda) {
  formatC(lambda, digits = 6L, format = "g")
}

# Coefficients (and clusters) of the groups, in the user's order, at
# `lambda` (any order, repeats allowed), read from the path object; with
# `relax`, every cluster at its refitted mean (the mean of all its
# observations) instead of its penalised coefficient.
evaluatePath <- function(object, lambda, cluster = TRUE, relax = FALSE) {
  lambda <- checkLambda(lambda)
  checkValueCount(nrow(object$groups), length(lambda))
  levels <- sort(unique(lambda))
  rowOf <- if (is.unsorted(object$order)) object$order
  names <- list(object$groups$label, lambdaNames(lambda))
  nodeValue <- if (relax) refittedNodes(object)
  if (identical(levels, lambda)) {
    return(pathValues(object$nodes, levels, cluster, rowOf, names, nodeValue))
  }
  at <- pathValues(object$nodes, levels, cluster, rowOf, nodeValue = nodeValue)
  lapply(at, function(values) {
    if (is.null(values)) return(NULL)
    values <- values[, match(lambda, levels), drop = FALSE]
    dimnames(values) <- names
    values
  })
}

# A matrix of the groups' values at the levels asked for; past what a
# matrix of R holds in its columns' indices (the default levels of a fit of
# a million groups would make 10^12 values) the request is refused with the
# remedy rather than left to fail in the allocation.
checkValueCount <- function(K, levels) {
  values <- as.double(K) * levels
  if (values > .Machine$integer.max) {
    keltoError("kelto_size_error",
               "the values of ", K, " groups at ", levels, " levels would ",
               "be ", format(values, digits = 3L), " numbers (",
               format(values * 8 / 2^30, digits = 3L), " GB); give the ",
               "levels wanted in 'lambda'")
  }
}

# The refitted mean of every node of the fit's path.
refittedNodes <- function(object) {
  o <- object$order
  nativeNodeMeans(object$nodes, object$groups$mean[o], object$groups$size[o])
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
#' With \code{relax = TRUE} the partition at each level is fitted without
#' penalty: a group's coefficient is the size-weighted mean of the group
#' means of its cluster, that is the mean of all observations of the
#' cluster. These refitted coefficients are constant between two events
#' and jump at each; a group alone in its cluster keeps its own mean.
#' They carry none of the shrinkage of the penalised coefficients: they are
#' the fit of the partition alone.
#'
#' @param object a fit from \code{\link{kelto}}.
#' @param lambda penalty levels, non-negative, in any order; by default the
#'   event levels of the path (\code{object$lambda}).
#' @param relax give the refitted ("relaxed") coefficients: every group
#'   takes the mean of all observations of its cluster at the level,
#'   instead of its penalised coefficient.
#' @param newdata the groups of new observations: a vector of group labels,
#'   or a data frame holding the grouping variable of the formula. Without
#'   it, \code{predict} gives the coefficients of the groups.
#' @param ... nothing: an argument these do not take is an error.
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
coef.kelto <- function(object, lambda = object$lambda, relax = FALSE, ...) {
  checkNoExtra(...)
  if (checkFlag(relax, "relax")) return(relaxedCoef(object, lambda))
  evaluatePath(object, lambda, cluster = FALSE)$beta
}

#' @rdname coef.kelto
#' @export
predict.kelto <- function(object, newdata, lambda = object$lambda,
                          relax = FALSE, ...) {
  checkNoExtra(...)
  beta <- coef.kelto(object, lambda, relax)
  if (missing(newdata) || is.null(newdata)) return(beta)
  rows <- newGroupRows(object, newdata, rownames(beta), "fit")
  out <- beta[rows, , drop = FALSE]
  rownames(out) <- if (is.data.frame(newdata)) rownames(newdata) else NULL
  out
}

# The rows among `known` labels of the groups of `newdata`; an error names
# the groups that `what` (the fit, the grouping) does not know.
newGroupRows <- function(object, newdata, known, what) {
  labels <- newGroupLabels(object, newdata)
  rows <- match(labels, known)
  if (anyNA(rows)) {
    unknown <- unique(labels[is.na(rows)])
    argumentError("'newdata' holds groups that the ", what, " does not ",
                  "know: ", paste(utils::head(unknown, 5L), collapse = ", "),
                  if (length(unknown) > 5L) ", ...")
  }
  rows
}

newGroupLabels <- function(object, newdata) {
  if (is.data.frame(newdata)) {
    variable <- object$groupVariable
    if (is.null(variable)) {
      if (ncol(newdata) == 1L) return(as.character(newdata[[1L]]))
      argumentError("'newdata' must hold the grouping variable")
    }
    # A grouping a:b or interaction(a, b) is computed from its variables.
    parts <- strsplit(variable, ":", fixed = TRUE)[[1L]]
    newdata <- if (variable %in% names(newdata)) {
      newdata[[variable]]
    } else if (length(parts) > 1L && all(parts %in% names(newdata))) {
      do.call(paste, c(unname(as.list(newdata[parts])), sep = ":"))
    } else {
      tryCatch(eval(str2lang(variable), newdata, baseenv()),
               error = function(e) {
                 argumentError("'newdata' must hold the grouping variable '",
                               variable, "'")
               })
    }
  }
  labels <- as.character(newdata)
  if (anyNA(labels)) argumentError("'newdata' holds missing groups")
  labels
}

#' @rdname coef.kelto
#' @export
clusters <- function(object, ...) UseMethod("clusters")

#' @rdname coef.kelto
#' @export
clusters.default <- function(object, ...) checkKelto(object)

#' @rdname coef.kelto
#' @export
clusters.kelto <- function(object, lambda = object$lambda, ...) {
  checkNoExtra(...)
  evaluatePath(object, lambda)$cluster
}

#' @rdname coef.kelto
#' @export
nclusters <- function(object, ...) UseMethod("nclusters")

#' @rdname coef.kelto
#' @export
nclusters.default <- function(object, ...) checkKelto(object)

#' @rdname coef.kelto
#' @export
nclusters.kelto <- function(object, lambda = object$lambda, ...) {
  checkNoExtra(...)
  lambda <- checkLambda(lambda)
  out <- pathClusterCount(object$nodes, lambda)
  names(out) <- lambdaNames(lambda)
  out
}

#' The groups of each cluster
#'
#' The members of every cluster at each level, as group labels: a list with
#' one element per level, each a list of clusters (numbered as in
#' \code{\link{clusters}}, from the lowest group mean up), each a character
#' vector of labels in increasing order of the group means.
#'
#' @param object a fit from \code{\link{kelto}} (or a result of
#'   \code{\link{cv.kelto}}).
#' @param lambda penalty levels, non-negative, in any order.
#' @param ... nothing: an argument these do not take is an error.
#' @return A list of \code{length(lambda)} lists of character vectors; for a
#'   single level, that level's list of clusters.
#' @examples
#' fit <- kelto(count ~ spray, data = InsectSprays)
#' members(fit, lambda = 0.05)
#' @export
members <- function(object, ...) UseMethod("members")

#' @rdname members
#' @export
members.default <- function(object, ...) checkKelto(object)

#' @rdname members
#' @export
members.kelto <- function(object, lambda, ...) {
  checkNoExtra(...)
  lambda <- checkLambda(lambda)
  cluster <- clusters.kelto(object, lambda)[object$order, , drop = FALSE]
  labels <- object$groups$label[object$order]
  out <- lapply(seq_along(lambda), function(j) {
    unname(split(labels, cluster[, j]))
  })
  names(out) <- lambdaNames(lambda)
  if (length(lambda) == 1L) out[[1L]] else out
}

# Clusters as text, one string per node of `nodes`: the labels of its
# members in braces, a long cluster shortened to its first few labels and
# its size. Built column by column (the k-th label of every cluster at
# once), so that K clusters cost a few vector operations, not K calls.
clusterTexts <- function(path, nodes, labels, most = 6L) {
  size <- path$size[nodes]
  shown <- ifelse(size > most, most - 1L, size)
  members <- nodeMembers(path, nodes, most = shown)
  start <- cumsum(c(0L, shown))[seq_along(nodes)]
  text <- character(length(nodes))
  for (k in seq_len(most)) {
    has <- shown >= k
    piece <- character(length(nodes))
    piece[has] <- labels[members[start[has] + k]]
    text <- ifelse(has, if (k == 1L) piece else paste0(text, ", ", piece),
                   text)
  }
  long <- size > most
  text[long] <- paste0(text[long], ", ... (", size[long], " groups)")
  paste0("{", text, "}")
}

printCall <- function(call) {
  if (!is.null(call)) {
    cat("Call: ", paste(deparse(call), collapse = "\n"), "\n", sep = "")
  }
}

counted <- function(n, word) {
  paste0(n, " ", word, if (n != 1L) "s")
}

# The scheme, with its gamma and the unit its distances are read in.
weightsText <- function(settings, digits) {
  text <- paste0("\"", settings$weights, "\"")
  if (!(settings$weights %in% distanceSchemes)) return(text)
  text <- paste0(text, ", gamma = ", format(settings$gamma, digits = digits))
  unit <- settings$unit
  if (!is.null(unit) && unit != 1) {
    text <- paste0(text, " on distances in units of ",
                   format(unit, digits = digits),
                   " (the standard deviation of the group means)")
  }
  text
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
  printCall(x$call)
  cat(sprintf("Groups: %d (%d observations)\n", K, sum(x$groups$size)))
  printDropped(x)
  cat("Weights: ", weightsText(x$settings, digits), "\n", sep = "")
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
              groups = groups, path = eventTable(object))
  class(out) <- "summary.kelto"
  out
}

# The first level at which each group shares its cluster with another: the
# level at which its leaf fuses.
joinLevels <- function(object) {
  path <- object$nodes
  leaves <- which(nodeKind(path) == 0L)
  up <- path$parent[leaves]
  joins <- rep(NA_real_, nrow(object$groups))
  level <- ifelse(up > 0L, path$start[pmax(up, 1L)], NA_real_)
  level[!is.finite(level)] <- NA_real_
  joins[object$order[nodeLowest(path)[leaves]]] <- level
  joins
}

# The event table with the clusters formed at each event, as text.
eventTable <- function(object) {
  events <- object$path
  path <- object$nodes
  labels <- object$groups$label[object$order]
  formed <- eventNodes(path, events)
  lowest <- nodeLowest(path)
  event <- rep.int(seq_along(formed), lengths(formed))
  nodes <- unlist(formed, use.names = FALSE)
  o <- order(event, lowest[nodes])
  text <- clusterTexts(path, nodes[o], labels)
  event <- event[o]
  # Most events make one cluster; the others join theirs with spaces.
  events$clusters <- text[match(seq_along(formed), event)]
  several <- which(lengths(formed) > 1L)
  if (length(several)) {
    byEvent <- split(text, event)[as.character(several)]
    events$clusters[several] <- vapply(byEvent, paste, character(1),
                                       collapse = " ")
  }
  events
}

#' @rdname print.kelto
#' @export
print.summary.kelto <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  cat("Pairwise fused one-way ANOVA path\n")
  printCall(x$call)
  cat("Weights: ", weightsText(x$settings, digits), "; ",
      algorithmName(x$settings),
      "\n\nGroups (joins: the level at which the group first shares a ",
      "cluster):\n", sep = "")
  shown <- 30L
  print(utils::head(x$groups, shown), digits = digits, row.names = FALSE)
  if (nrow(x$groups) > shown) {
    cat("... and ", nrow(x$groups) - shown, " more groups (all of them in ",
        "summary(fit)$groups)\n", sep = "")
  }
  cat("\nEvents:")
  if (nrow(x$path) == 0L) {
    cat(" none\n")
  } else {
    cat("\n")
    print(utils::head(x$path, shown), digits = digits, row.names = FALSE,
          right = FALSE)
    if (nrow(x$path) > shown) {
      cat("... and ", nrow(x$path) - shown, " more events (all of them ",
          "in summary(fit)$path)\n", sep = "")
    }
  }
  invisible(x)
}
