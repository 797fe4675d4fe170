# Helpers for the tests of the general path (withSplit, Splitcv).

ws_opts <- function(K, weights = "gaussian", gamma = 1, W = matrix(0, K, K),
                    lambdalist = numeric(0), verbose = FALSE,
                    mxSplitSize = K, epsilon = 1e-10) {
  list(weights = weights, gamma = gamma, W = W, lambdalist = lambdalist,
       verbose = verbose, mxSplitSize = mxSplitSize, epsilon = epsilon)
}

with_split <- function(m, v, n, opts) {
  .Call("withSplit", m, v, n, opts, PACKAGE = "kelto")
}

split_cv <- function(m, v, n, tm, tn, opts) {
  .Call("Splitcv", m, v, n, tm, tn, opts, PACKAGE = "kelto")
}

# The pair weights of every scheme, written from their definitions (only the
# upper triangle is used by the fused problem).
scheme_weights <- function(scheme, m, n, v = NULL, gamma = 0, W = NULL) {
  K <- length(m)
  nk <- outer(n, rep(1, K))
  nl <- t(nk)
  d <- outer(m, m, "-")
  w <- switch(scheme,
    default = if (sum(n) == K) matrix(1, K, K) else nk * nl,
    laplace = exp(-gamma * abs(d)) * nk * nl,
    gaussian = exp(-gamma * d^2) * nk * nl,
    adaptive = nk * nl / abs(d)^gamma,
    naivettest = 1 / sqrt(1 / nk + 1 / nl),
    ttest = {
      vk <- outer(v, rep(1, K)); vl <- t(vk)
      sqrt(((nk - 1) * vk + (nl - 1) * vl) / (nk + nl - 2)) /
        sqrt(1 / nk + 1 / nl)
    },
    welch = {
      vk <- outer(v, rep(1, K)); vl <- t(vk)
      sqrt(vk / nk + vl / nl) / (1 / nk + 1 / nl)
    },
    personal = W[seq_len(K), seq_len(K)]
  )
  diag(w) <- 0
  w
}

# Coefficient of every group at `lambda`, read off a "pred" table of the
# general path; NA for a group that no row covers. `rows` counts the rows per
# group, so that a caller can insist on exactly one.
pred_beta_ws <- function(pred, lambda, K) {
  rows <- pred[pred$lambda == lambda, , drop = FALSE]
  beta <- rep(NA_real_, K)
  beta[rows$class] <- rows$beta
  attr(beta, "rows") <- tabulate(rows$class, K)
  beta
}

# Levels strictly inside the stretches between the events of a path, and one
# beyond the last finite event: there every group lies in exactly one
# cluster. (Blocks of groups that no weight joins may be "fused" at an
# infinite level, where their common coefficient is NaN.)
probe_levels <- function(res) {
  ev <- sort(unique(res$lambda[is.finite(res$lambda)]))
  # Events a few ulps apart (two pairs meeting at one level) count as one.
  ev <- ev[c(TRUE, diff(ev) > 1e-9 * pmax(1, abs(ev[-1])))]
  top <- max(ev)
  mids <- if (length(ev) > 1) (head(ev, -1) + tail(ev, -1)) / 2 else numeric(0)
  sort(unique(c(mids, top * 1.5 + 0.1)), decreasing = TRUE)
}

# Number of splits of a run, read from its verbose console text.
count_splits <- function(m, v, n, opts) {
  opts$verbose <- TRUE
  txt <- capture.output(with_split(m, v, n, opts))
  sum(grepl("Splitting at", txt, fixed = TRUE))
}
