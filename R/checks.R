# Checks of the arguments of the user-facing functions. Every message names
# the argument at fault, and every error carries the class
# "kelto_argument_error" (and "kelto_error"), so that callers can catch it.

# A condition of kelto's own, of classes `class` (the finer one), "kelto_"
# and `kind` ("error" or "warning"), with the message pasted from `...`.
keltoCondition <- function(class, ..., kind = "error") {
  structure(class = c(class, paste0("kelto_", kind), kind, "condition"),
            list(message = paste0(...), call = NULL))
}

keltoError <- function(class, ...) stop(keltoCondition(class, ...))

keltoWarning <- function(class, ...) {
  warning(keltoCondition(class, ..., kind = "warning"))
}

argumentError <- function(...) keltoError("kelto_argument_error", ...)

# A warning about an argument: one that is ignored, or a setting that the
# arithmetic cannot carry out as asked.
argumentWarning <- function(...) keltoWarning("kelto_argument_warning", ...)

weightSchemes <- c("default", "laplace", "gaussian", "adaptive",
                   "naivettest", "ttest", "welch", "personal")

# The schemes whose weights fall with the distance between the means, and
# whose gamma is therefore on the scale of those distances.
distanceSchemes <- c("laplace", "gaussian", "adaptive")

# match.arg with a message that names the argument.
matchScheme <- function(weights) {
  if (identical(weights, weightSchemes)) return("default")
  if (is.numeric(weights)) {
    argumentError("'weights' names the weight scheme of the penalty, one of ",
                  schemeList(), "; kelto takes no observation weights (the ",
                  "group sizes weigh the groups)")
  }
  if (!is.character(weights) || length(weights) != 1L || is.na(weights) ||
      is.na(pmatch(weights, weightSchemes))) {
    argumentError("'weights' must be one of ", schemeList())
  }
  weightSchemes[pmatch(weights, weightSchemes)]
}

schemeList <- function() {
  paste0("\"", weightSchemes, "\"", collapse = ", ")
}

matchDistances <- function(distances) {
  choices <- c("sd", "raw")
  if (identical(distances, choices)) return("sd")
  if (!is.character(distances) || length(distances) != 1L ||
      !(distances %in% choices)) {
    argumentError("'distances' must be \"sd\" or \"raw\"")
  }
  distances
}

# Arguments that no method takes are a mistake (a misspelt name, most
# often), not something to ignore.
checkNoExtra <- function(...) {
  extra <- names(list(...))
  if (length(extra)) {
    extra[is.null(extra) | extra == ""] <- "(unnamed)"
    argumentError("unknown argument", if (length(extra) > 1L) "s", ": ",
                  paste(extra, collapse = ", "),
                  # glmnet's name for the levels
                  if ("s" %in% extra) "; penalty levels are given as 'lambda'")
  }
  if (...length()) argumentError("unknown unnamed argument")
}

checkObservations <- function(x, group) {
  if (!is.numeric(x)) argumentError("the response must be numeric")
  if (missing(group) || is.null(group)) {
    argumentError("'group' is missing: give the group of every observation")
  }
  if (is.list(group)) {
    argumentError("'group' must be a vector or a factor, not a ",
                  if (is.data.frame(group)) "data frame" else "list",
                  "; for several grouping variables use interaction(a, b)")
  }
  if (length(group) != length(x)) {
    argumentError("'group' must have one entry per observation (",
                  length(x), ")")
  }
  if (length(x) < 1L) argumentError("there must be at least one observation")
  if (anyNA(x)) argumentError("the response holds missing values")
  if (!all(is.finite(x))) argumentError("the response holds infinite values")
  if (anyNA(group)) argumentError("'group' holds missing values")
  if (is.numeric(group)) checkNumericGroup(group)
  # A factor that uses all its levels has its groups already: droplevels()
  # would build it anew.
  if (is.factor(group) && all(tabulate(group, nlevels(group)) > 0L)) {
    return(group)
  }
  droplevels(as.factor(group))
}

# A numeric grouping is most often a covariate given by mistake (y ~ x with
# a continuous x): every distinct value becomes a group.
checkNumericGroup <- function(group) {
  levels <- length(unique(group))
  if (any(group != round(group)) || levels > length(group) / 2) {
    argumentWarning("'group' is numeric with ", levels, " distinct values ",
                    "among ", length(group), " observations: each value is ",
                    "taken as a group (use factor() to say so)")
  }
}

checkGamma <- function(weights, gamma) {
  if (!is.numeric(gamma) || length(gamma) != 1L || !is.finite(gamma)) {
    argumentError("'gamma' must be one finite number")
  }
  if (any(weights == distanceSchemes) && gamma < 0) {
    argumentError("'gamma' must be non-negative under the \"", weights,
                  "\" scheme")
  }
  as.double(gamma)
}

# The unit of the distances between means under the distance-based schemes:
# the standard deviation of the group means ("sd", so that gamma means the
# same whatever the units of the response), or 1 ("raw").
distanceUnitOf <- function(means, weights, distances) {
  if (!any(weights == distanceSchemes) || distances == "raw") return(1)
  scale <- max(abs(means))
  unit <- if (length(means) > 1L && scale > 0) {
    stats::sd(means / scale) * scale
  } else {
    0
  }
  if (!is.finite(unit) || unit <= 0) 1 else unit
}

# Variances enter the "ttest" and "welch" weights; one that overflowed in
# its computation leaves no weight to compute.
checkVariances <- function(stats, weights) {
  if (!any(weights == c("ttest", "welch"))) return(invisible())
  bad <- which(!is.finite(stats$variance))
  if (length(bad)) {
    argumentError("the variance of group '", stats$label[bad[1L]],
                  "' is not a finite number (the response's values lie too ",
                  "far apart to square); rescale the response")
  }
}

# The user's matrix in the order of `labels`: by names when it has them,
# else as given. A matrix of K^2 doubles is copied only where it must
# change (reordered, its names or diagonal dropped, or its integers made
# doubles), and checked in one native pass.
checkWeightMatrix <- function(W, labels) {
  K <- length(labels)
  if (is.null(W)) {
    argumentError("'W' is needed by the \"personal\" scheme: a symmetric ",
                  "K x K matrix of non-negative weights")
  }
  if (is.data.frame(W)) W <- as.matrix(W)
  if (!is.matrix(W) || !is.numeric(W)) {
    argumentError("'W' must be a numeric matrix")
  }
  if (nrow(W) != K || ncol(W) != K) {
    argumentError("'W' must be ", K, " x ", K, " (one row and column per ",
                  "group), not ", nrow(W), " x ", ncol(W))
  }
  if (!is.null(dimnames(W))) W <- labelOrder(W, labels)
  if (!is.double(W)) storage.mode(W) <- "double"
  fault <- .Call(C_weightMatrixFault, W)
  if (identical(fault, "invalid")) {
    argumentError("'W' must hold finite, non-negative weights")
  }
  if (identical(fault, "asymmetric")) argumentError("'W' must be symmetric")
  # The diagonal pairs a group with itself and never enters.
  if (!isTRUE(all(diag(W) == 0))) diag(W) <- 0
  W
}

# W's rows and columns in the order of `labels`, by their names, without
# the names.
labelOrder <- function(W, labels) {
  rn <- rownames(W)
  cn <- colnames(W)
  if (is.null(rn) && is.null(cn)) {
    dimnames(W) <- NULL
    return(W)
  }
  if (is.null(rn)) rn <- cn
  if (is.null(cn)) cn <- rn
  rows <- match(labels, rn)
  cols <- match(labels, cn)
  if (anyNA(rows) || anyNA(cols) || anyDuplicated(rn) ||
      anyDuplicated(cn)) {
    unknown <- setdiff(labels, intersect(rn, cn))
    argumentError("the row and column names of 'W' must be the group ",
                  "labels",
                  if (length(unknown)) {
                    paste0("; missing: ", paste(utils::head(unknown, 5L),
                                                collapse = ", "))
                  })
  }
  W <- W[rows, cols, drop = FALSE]
  dimnames(W) <- NULL
  W
}

checkFlag <- function(value, name, allowNull = FALSE) {
  if (allowNull && is.null(value)) return(NULL)
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    argumentError("'", name, "' must be TRUE or FALSE",
                  if (allowNull) " (or NULL)")
  }
  value
}

checkMxSplitSize <- function(mxSplitSize, K) {
  if (is.null(mxSplitSize)) return(K)
  if (!is.numeric(mxSplitSize) || length(mxSplitSize) != 1L ||
      !is.finite(mxSplitSize) || mxSplitSize < 1 ||
      mxSplitSize != round(mxSplitSize)) {
    argumentError("'mxSplitSize' must be a whole number, at least 1")
  }
  as.integer(min(mxSplitSize, .Machine$integer.max))
}

# The general path works on a problem scaled to total weights of at most 1,
# where its flows are sums of up to K such terms: their rounding, a few K
# units of the last place, is the finest tolerance that can tell a balanced
# flow from an unbalanced one.
finestEpsilon <- function(K) 4 * max(1L, K) * .Machine$double.eps

# The tolerance of the general path when none is given.
defaultEpsilon <- function(K) max(1e-10, finestEpsilon(K))

# `check`: whether the general path will use it (the fusion tree does not).
checkEpsilon <- function(epsilon, K, check = TRUE) {
  if (is.null(epsilon)) return(defaultEpsilon(K))
  finest <- finestEpsilon(K)
  if (!is.numeric(epsilon) || length(epsilon) != 1L ||
      !is.finite(epsilon) || epsilon <= 0) {
    argumentError("'epsilon' must be one positive number")
  }
  if (check && epsilon < finest) {
    argumentError("'epsilon' (", format(epsilon, digits = 3L), ") is below ",
                  "what double precision can resolve for ", K, " groups: ",
                  "use at least ", format(finest, digits = 3L))
  }
  as.double(epsilon)
}
