# Both engines give a fused cluster the size-weighted average of its parts'
# slopes. In exact arithmetic the pulls between the members cancel in that
# average and only the pull from outside is left; in floating point their
# rounding stays behind. When the pulls inside a cluster are many orders of
# magnitude stronger than the pull from outside (means close together under
# "adaptive", a large gamma under "laplace" or "gaussian"), the residue is
# larger than the true slope, and the cluster drifts out of the range of the
# means, fuses at levels of pure noise, or never fuses at all.
#
# Such a cluster is resolved by restarting the path where it forms: from
# that level on, the clusters current there act as single groups. With
# means mu_C (their coefficients at the restart level lambda0), sizes n_C
# and weights W_CD (the sum of the weights between their members), the path
# of that smaller problem at level lambda - lambda0 is the original path at
# lambda, for as long as no cluster splits and no two change places, which
# is what a path without splits does; the weights inside a cluster are gone
# from it, so the slopes of the smaller problem carry no residue.

# A slope is trusted when the rounding bound of its cluster's average is at
# most this fraction of it.
slopeResolution <- 1e-8

# How far, relative to the spread of the means, rounding may move a
# cluster's coefficient over its life.
meanResolution <- 1e-11

# The schemes whose clusters are restarted: on the fusion tree every scheme
# (it never splits), on the general path those that do not split. "default"
# weights are products of sizes, whose sums are exact.
restartSchemes <- c("laplace", "gaussian", "adaptive")

# The path of `problem`, restarted where a cluster's slope is no better than
# the rounding of its average. `depth` bounds the restarts (each one leaves
# fewer groups).
resolvedPath <- function(problem, settings, depth = length(problem$mean)) {
  path <- enginePath(problem, settings)
  restarted <- isTRUE(settings$restarted)
  if (!(any(settings$weights == restartSchemes) || restarted) || depth < 1L) {
    return(path)
  }
  # The weights as the engine took them: tied groups (unbounded weights
  # under "adaptive") bound by their finite stand-in, in the totals and in
  # the weights between the clusters of a restart alike.
  engine <- finiteScheme(problem, settings)
  if (engine$weights != settings$weights) {
    problem$W <- engine$W
    settings[c("weights", "W")] <- engine[c("weights", "W")]
  }
  # Bounds of the totals clear most paths: a coarse one in linear time, a
  # blocked one in O(K log K); the totals themselves take a pass over all
  # pairs.
  spread <- diff(range(problem$mean))
  if (!is.finite(spread) || spread <= 0) spread <- 1
  for (estimate in list(coarseTotalBound, blockedTotalBound, groupTotals)) {
    totals <- estimate(problem, settings)
    if (is.null(totals)) next
    level <- unresolvedLevel(path, problem$size, totals, spread)
    if (is.null(level)) return(path)
  }
  restartPath(path, problem, settings, level, depth)
}

# The size of each node's cluster.
nodeSizes <- function(path, sizes) {
  sizes <- as.double(sizes)
  if (is.null(path$members)) {
    below <- c(0, cumsum(sizes))
    return(below[path$first + path$size] - below[path$first])
  }
  owner <- rep.int(seq_len(nodeCount(path)), path$size)
  as.vector(rowsum(sizes[path$members[sequence(path$size, path$first)]],
                   owner, reorder = FALSE))
}

# The lowest level at which a cluster forms whose slope is lost in rounding,
# or NULL. A group's pull n * slope is a sum of its weights with their
# signs, rounded to a part of its total weight; a fused cluster's pull is
# the sum of its parts', rounded to a part of their sizes. So the rounding
# of a cluster's pull is bounded by eps times the total weights of its
# groups and the pulls of every cluster it was averaged from (down to its
# groups and the parts of splits, whose slopes are computed afresh). The one
# final cluster of all groups is left alone: nothing pulls it, and the path
# object settles its slope.
unresolvedLevel <- function(path, sizes, totals, spread) {
  kind <- nodeKind(path)
  size <- nodeSizes(path, sizes)
  pull <- abs(path$slope) * size
  parent <- path$parent
  residue <- nativeResidues(path, totals, pull)
  # Several final clusters may be pulled together by weights their noisy
  # slopes hide.
  pulled <- parent > 0L | sum(parent == 0L) > 1L
  # A cluster that lives for a while may keep a slope known to few digits:
  # what matters is how far rounding can move it before its life ends, set
  # against the resolution of the means. One that lives for ever (one of
  # several final clusters) needs its slope itself.
  life <- nodeEnd(path) - path$start
  drift <- .Machine$double.eps * residue / size * life
  unsure <- ifelse(is.finite(life), !(drift <= meanResolution * spread),
                   !(.Machine$double.eps * residue <= slopeResolution * pull))
  # A bound that is no number (an unbounded total of a tied pair over a
  # life of 0) trusts nothing.
  lost <- kind == 1L & pulled & is.finite(path$start) & !(unsure %in% FALSE)
  if (!any(lost)) return(NULL)
  min(path$start[lost])
}

# The path restarted at `level`: the nodes formed up to it are kept, the
# clusters current there become the groups of a smaller problem, whose path
# (itself resolved) continues them.
restartPath <- function(path, problem, settings, level, depth) {
  end <- nodeEnd(path)
  current <- which(path$start <= level & end > level)
  if (length(current) < 2L) return(path)
  current <- current[order(nodeLowest(path)[current])]
  value <- path$beta[current] + (level - path$start[current]) *
    path$slope[current]
  if (is.null(path$members)) {
    # Clusters of a fusion tree stay in the order of their members; values
    # out of that order by rounding are equal.
    value <- cummax(value)
  } else {
    o <- order(value, nodeLowest(path)[current])
    current <- current[o]
    value <- value[o]
  }
  cluster <- integer(path$K)
  cluster[nodeMembers(path, current)] <- rep.int(seq_along(current),
                                                 path$size[current])
  sizes <- nodeSizes(path, problem$size)[current]
  smaller <- list(mean = value, size = sizes,
                  variance = numeric(length(current)),
                  W = clusterWeights(problem, settings, cluster),
                  order = seq_along(current))
  inner <- settings
  inner$weights <- "personal"
  inner$W <- smaller$W
  inner$restarted <- TRUE
  rest <- resolvedPath(smaller, inner, depth - 1L)
  if (any(nodeKind(rest) == 2L)) {
    keltoError("kelto_precision_error",
               "the weights span too many orders of magnitude for double ",
               "precision: a cluster whose slope is lost in rounding splits ",
               "later; use a smaller 'gamma'")
  }
  splicePath(path, current, level, rest)
}

# Each group's total weight: the scale of the pulls that cancel in the slope
# of any cluster it joins (unbounded for a tied pair).
groupTotals <- function(problem, settings) {
  nativeGroupTotals(problem, settings$weights, settings$gamma, problem$W,
                    engineThreads(settings$threads))
}

# An upper bound of each group's total weight, sum_l w_kl, from the scheme's
# formula w_kl = n_k n_l f(|m_k - m_l|) with f decreasing (means sorted), as
# a weight at most its value at the nearest neighbour: linear time, but
# loose under "adaptive". NULL for a user matrix.
coarseTotalBound <- function(problem, settings) {
  n <- as.double(problem$size)
  N <- sum(n)
  switch(settings$weights,
    laplace = , gaussian = n * N,
    adaptive = {
      gap <- diff(problem$mean)
      nearest <- pmin(c(Inf, gap), c(gap, Inf))
      n * N / nearest^settings$gamma
    },
    NULL)
}

# The same bound, tighter: the nearest groups in order are summed one by
# one, the others in blocks of doubling length, every group of a block taken
# at the block's nearest distance. A few times the true totals at most, in
# O(K log K).
blockedTotalBound <- function(problem, settings) {
  gamma <- settings$gamma
  decay <- switch(settings$weights,
    laplace = function(d) exp(-gamma * d),
    gaussian = function(d) exp(-gamma * d^2),
    adaptive = function(d) 1 / d^gamma,
    NULL)
  if (is.null(decay)) return(NULL)
  m <- problem$mean
  n <- as.double(problem$size)
  K <- length(m)
  # upTo[i + 1]: the sizes of groups 1..i.
  upTo <- c(0, cumsum(n))
  k <- seq_len(K)
  total <- numeric(K)
  near <- 1L
  span <- 1L
  while (near < K) {
    far <- near + span - 1L
    left <- k > near
    lk <- k[left]
    total[left] <- total[left] +
      (upTo[lk - near + 1L] - upTo[pmax(lk - far, 1L)]) *
      decay(m[lk] - m[lk - near])
    right <- k + near <= K
    rk <- k[right]
    total[right] <- total[right] +
      (upTo[pmin(rk + far, K) + 1L] - upTo[rk + near]) *
      decay(m[rk + near] - m[rk])
    near <- far + 1L
    if (near > 8L) span <- 2L * span
  }
  n * total
}

# The sums of the weights between the clusters numbered `cluster` (1..J, by
# group position), J x J with a zero diagonal. Pairs with an unbounded weight
# are tied and lie in one cluster.
clusterWeights <- function(problem, settings, cluster) {
  nativeClusterWeights(problem, settings$weights, settings$gamma, problem$W,
                       cluster, engineThreads(settings$threads))
}

# `path` up to `level`, continued by `rest`, the path of its clusters
# `current` (as groups 1..J, in that order) from `level` on.
splicePath <- function(path, current, level, rest) {
  keep <- which(path$start <= level)
  restKind <- nodeKind(rest)
  restLeaf <- which(restKind == 0L)
  restInner <- which(restKind > 0L)
  leafOf <- integer(nodeCount(rest))
  leafOf[restLeaf] <- nodeLowest(rest)[restLeaf]
  newId <- integer(nodeCount(path))
  newId[keep] <- seq_along(keep)
  restId <- integer(nodeCount(rest))
  restId[restInner] <- length(keep) + seq_along(restInner)
  restId[restLeaf] <- newId[current[leafOf[restLeaf]]]

  parent <- path$parent
  parent[keep] <- ifelse(parent[keep] > 0L, newId[pmax(parent[keep], 1L)], 0L)
  slope <- path$slope
  leafNode <- current[leafOf[restLeaf]]
  parent[leafNode] <- ifelse(rest$parent[restLeaf] > 0L,
                             restId[pmax(rest$parent[restLeaf], 1L)], 0L)
  # A fused cluster current at the restart level moves on with the smaller
  # problem's slope, which carries no rounding residue: its own slope was
  # trusted only over the life it had before the restart, and on the
  # smaller path it may live far longer. Its line is drawn through its
  # value at the restart level, which moves it before that level by no more
  # than the drift it was trusted with.
  beta <- path$beta
  fused <- nodeKind(path)[leafNode] == 1L
  moved <- leafNode[fused]
  slope[moved] <- rest$slope[restLeaf[fused]]
  beta[moved] <- rest$beta[restLeaf[fused]] -
    (level - path$start[moved]) * slope[moved]

  groupsOf <- function(i) nodeMembers(path, current[nodeMembers(rest, i)])
  if (is.null(path$members)) {
    first <- c(path$first[keep],
               vapply(restInner, function(i) min(groupsOf(i)), 0L))
    members <- NULL
  } else {
    lists <- lapply(restInner, function(i) sort(groupsOf(i)))
    first <- c(path$first[keep],
               length(path$members) + 1L + c(0L, cumsum(lengths(lists)))[
                 seq_along(lists)])
    members <- c(path$members, unlist(lists))
  }
  newPath(path$K,
          start = c(path$start[keep], level + rest$start[restInner]),
          beta = c(beta[keep], rest$beta[restInner]),
          slope = c(slope[keep], rest$slope[restInner]),
          parent = c(parent[keep], restId[pmax(rest$parent[restInner], 1L)] *
                       (rest$parent[restInner] > 0L)),
          first = first,
          size = c(path$size[keep],
                   vapply(restInner, function(i) length(groupsOf(i)), 0L)),
          kind = if (!is.null(path$kind)) c(path$kind[keep], restKind[restInner]),
          members = members)
}

# A fusion level below the smallest normal double keeps few or none of its
# digits, and the engines drop a crossing that rounds to 0, leaving lines
# that cross but never fuse: no level of such a path can be given, so the
# fit stops. The levels are checked as the fit reports them (times the
# distance unit). Groups a few rounding steps apart (see tiedNeighbours)
# fuse at stand-in levels and are exempt; groups further apart whose
# "adaptive" weight overflows fuse below d / 1.8e308 <= 5.6e-309 (an
# overflow needs d < 1), so they are refused, stand-in or not. Restarted
# paths are exempt: their levels count from the restart.
checkFusionLevels <- function(path, problem, settings) {
  K <- length(problem$mean)
  if (isTRUE(settings$restarted) || K < 2L) return(invisible())
  distance <- any(settings$weights == distanceSchemes)
  scale <- if (distance && !is.null(settings$unit)) settings$unit else 1
  floor <- .Machine$double.xmin / scale
  m <- problem$mean
  # Most paths are cleared at once: no two lines, however steep, can cross
  # below the floor over the smallest gap, and no cluster forms below it
  # (on a tree without equal means the first event, a crossing of two
  # groups' lines, is the lowest).
  bounds <- .Call(C_levelBounds, m, path$slope)
  distinct <- bounds[1L] > 0
  gap <- if (distinct) bounds[1L] else bounds[2L]
  steep <- bounds[3L]
  if (2 * steep * floor < gap &&
      (distinct && is.null(path$members) ||
       !any(path$start < floor & path$size > 1L)) &&
      (settings$weights != "adaptive" || is.finite(1 / gap^settings$gamma))) {
    return(invisible())
  }
  d <- m[-1L] - m[-K]
  untied <- !tiedNeighbours(m, 0)
  kind <- nodeKind(path)
  # Before the first event every group follows its own line.
  leaves <- which(kind == 0L)
  slope <- numeric(K)
  slope[nodeLowest(path)[leaves]] <- path$slope[leaves]
  closing <- slope[-K] - slope[-1L]
  low <- untied & closing > 0 & !(d / closing >= floor)
  if (settings$weights == "adaptive") {
    low <- low | untied & tiedNeighbours(m, settings$gamma)
  }
  for (i in which(kind == 1L & path$start < floor)) {
    span <- range(nodeMembers(path, i))
    gaps <- span[1L]:(span[2L] - 1L)
    low[gaps] <- low[gaps] | untied[gaps]
  }
  if (!any(low)) return(invisible())
  p <- which(low)[1L]
  w <- pairWeights(problem, settings$weights, settings$gamma, problem$W,
                   rows = p, bindTies = FALSE)[p + 1L]
  argumentError(
    "under \"", settings$weights, "\"",
    if (distance) paste0(" with gamma = ", format(settings$gamma, digits = 4L)),
    " two groups whose means lie ", format(d[p] * scale, digits = 3L),
    " apart have a weight of ", format(w, digits = 3L), " and fuse below ",
    "the smallest double (", format(.Machine$double.xmin, digits = 3L),
    "), where no level of the path can be given; ",
    if (distance) "use a smaller 'gamma'" else "rescale the response",
    if (distance && identical(settings$distances, "raw")) {
      paste0(", or distances = \"sd\" to measure the distances in units ",
             "of the spread of the means")
    })
}
