# An independent solver of the fused problem
#
#   min_beta  1/2 sum_k n_k (m_k - beta_k)^2 + lambda sum_{k<l} w_kl |beta_k - beta_l|
#
# for one lambda and a weight matrix W of which only the upper triangle
# enters (w_kl = W[k, l] for k < l). It knows nothing of fusion paths: it
# runs accelerated projected gradient (FISTA with restarts) on the dual, a
# box-constrained QP over one variable per pair,
#
#   u_kl in [-lambda w_kl, lambda w_kl],   beta(u) = m - N^-1 D' u,
#
# then "polishes" the iterate: it groups the coefficients that agree, solves
# for each cluster's value in closed form (n_C b_C = sum_C n_k m_k - the pulls
# of the pairs leaving C), and certifies the result by the optimality
# conditions, checked exactly: inside every cluster C a pair flow must exist,
# which (Gale's theorem) holds iff sum_S r_k <= cut_C(S) for every subset S of
# C, enumerated outright (fine for K <= 12).
#
# fusion_solve(m, n, W, lambda) returns list(beta, kkt, gap): `kkt` is the
# largest violation of those conditions by the returned beta (~1e-12 when it
# is optimal), `gap` the primal value of beta minus the dual value of the last
# dual iterate (an upper bound of 1/2 ||beta - beta*||_N^2 up to rounding).
#
# fusion_kkt(m, n, W, lambda, beta) gives the violation for any candidate
# beta whose fused groups carry exactly equal values (as every path does).
# fusion_objective(m, n, W, lambda, beta) is the primal value.

fusion_pairs <- function(W, K) {
  idx <- which(upper.tri(matrix(0, K, K)), arr.ind = TRUE)
  idx <- idx[order(idx[, 1], idx[, 2]), , drop = FALSE]
  w <- W[idx]
  keep <- w != 0
  list(k = idx[keep, 1], l = idx[keep, 2], w = w[keep])
}

fusion_objective <- function(m, n, W, lambda, beta) {
  K <- length(m)
  p <- fusion_pairs(W, K)
  0.5 * sum(n * (m - beta)^2) +
    lambda * sum(p$w * abs(beta[p$k] - beta[p$l]))
}

# Largest violation of the optimality conditions by `beta`; groups whose
# values differ by at most `same` count as one cluster.
fusion_kkt <- function(m, n, W, lambda, beta, same = 0) {
  K <- length(m)
  C <- matrix(0, K, K)
  C[upper.tri(C)] <- lambda * W[upper.tri(W)]
  C <- C + t(C)
  o <- order(beta)
  cut_at <- which(diff(beta[o]) > same)
  cluster <- integer(K)
  cluster[o] <- cumsum(c(1L, seq_len(K - 1) %in% cut_at))
  worst <- 0
  for (cl in unique(cluster)) {
    inside <- which(cluster == cl)
    outside <- which(cluster != cl)
    b <- mean(beta[inside])
    pull <- if (length(outside)) {
      C[inside, outside, drop = FALSE] %*% sign(b - beta[outside])
    } else {
      0
    }
    r <- n[inside] * (m[inside] - beta[inside]) - as.vector(pull)
    worst <- max(worst, abs(sum(r)))
    nc <- length(inside)
    if (nc < 2) next
    S <- outer(0:(2^nc - 1), 0:(nc - 1), function(a, j) (a %/% 2^j) %% 2)
    Cc <- C[inside, inside, drop = FALSE]
    cut <- rowSums((S %*% Cc) * (1 - S))
    worst <- max(worst, max(S %*% r - cut))
  }
  worst
}

fusion_solve <- function(m, n, W, lambda, tol = 1e-10, max_rounds = 12) {
  K <- length(m)
  if (K == 1 || lambda <= 0) {
    return(list(beta = m, kkt = 0, gap = 0))
  }
  p <- fusion_pairs(W, K)
  P <- length(p$w)
  if (P == 0) return(list(beta = m, kkt = 0, gap = 0))
  D <- matrix(0, P, K)
  D[cbind(seq_len(P), p$k)] <- 1
  D[cbind(seq_len(P), p$l)] <- -1
  cap <- lambda * p$w
  Ds <- sweep(D, 2, sqrt(n), "/")
  L <- max(eigen(crossprod(Ds), symmetric = TRUE, only.values = TRUE)$values)
  Dm <- as.vector(D %*% m)
  beta_of <- function(u) m - as.vector(crossprod(D, u)) / n
  f <- function(u) {
    z <- as.vector(crossprod(D, u))
    0.5 * sum(z^2 / n) - sum(u * Dm)
  }
  primal <- function(b) 0.5 * sum(n * (m - b)^2) + sum(cap * abs(D %*% b))
  scale <- max(1, abs(m), sum(cap))

  u <- numeric(P)
  y <- u
  t <- 1
  fu <- f(u)
  iters <- 500
  best <- NULL
  for (round in seq_len(max_rounds)) {
    for (i in seq_len(iters)) {
      grad <- -as.vector(D %*% beta_of(y))
      u_new <- pmin(pmax(y - grad / L, -cap), cap)
      f_new <- f(u_new)
      if (f_new > fu) {
        # Restart the momentum when it stops paying.
        y <- u
        t <- 1
        next
      }
      t_new <- (1 + sqrt(1 + 4 * t^2)) / 2
      y <- u_new + ((t - 1) / t_new) * (u_new - u)
      u <- u_new
      fu <- f_new
      t <- t_new
    }
    b <- beta_of(u)
    gap <- primal(b) + fu
    # Polish: clusters of agreeing coefficients, each value in closed form.
    same <- max(1e-9, sqrt(max(gap, 0) / min(n))) * 10
    o <- order(b)
    cluster <- integer(K)
    cluster[o] <- cumsum(c(1L, diff(b[o]) > same))
    C <- matrix(0, K, K)
    C[upper.tri(C)] <- lambda * W[upper.tri(W)]
    C <- C + t(C)
    bc <- tapply(seq_len(K), cluster, function(g) mean(b[g]))
    polished <- numeric(K)
    for (cl in unique(cluster)) {
      inside <- which(cluster == cl)
      outside <- which(cluster != cl)
      pull <- if (length(outside)) {
        sum(C[inside, outside, drop = FALSE] %*%
              sign(bc[cl] - bc[cluster[outside]]))
      } else {
        0
      }
      polished[inside] <- (sum(n[inside] * m[inside]) - pull) / sum(n[inside])
    }
    kkt <- fusion_kkt(m, n, W, lambda, polished)
    best <- list(beta = polished, kkt = kkt, gap = primal(polished) + fu)
    if (kkt <= tol * scale) return(best)
    iters <- iters * 2
  }
  best
}

# The solution under the "default" weights (w_kl = n_k n_l) at any K, in
# O(K): it keeps the order of the means, and a cluster C of consecutive
# groups takes mean_C(m) - lambda (N_below(C) - N_above(C)), which is the
# n-weighted mean over C of z_k = m_k - lambda (N_below(k) - N_above(k))
# (the pulls inside C cancel). So beta is the weighted increasing fit of z,
# found by pooling adjacent violators. Means must be sorted.
default_solution <- function(m, n, lambda) {
  total <- cumsum(n)
  z <- m - lambda * ((total - n) - (sum(n) - total))
  value <- weight <- numeric(length(z))
  len <- integer(length(z))
  top <- 0L
  for (k in seq_along(z)) {
    top <- top + 1L
    value[top] <- z[k]
    weight[top] <- n[k]
    len[top] <- 1L
    while (top > 1L && value[top - 1L] >= value[top]) {
      w <- weight[top - 1L] + weight[top]
      value[top - 1L] <- (weight[top - 1L] * value[top - 1L] +
                            weight[top] * value[top]) / w
      weight[top - 1L] <- w
      len[top - 1L] <- len[top - 1L] + len[top]
      top <- top - 1L
    }
  }
  rep(value[seq_len(top)], len[seq_len(top)])
}

# Coefficient of every group at level `lambda` read off a "pred" table
# (rows of one level come parent first, so the deepest cluster wins).
pred_beta <- function(pred, lambda, K) {
  rows <- pred[pred$lambda == lambda, , drop = FALSE]
  beta <- rep(NA_real_, K)
  for (i in seq_len(nrow(rows))) {
    beta[rows$idown[i]:rows$iup[i]] <- rows$beta[i]
  }
  beta
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Calling the no-split entries directly, with a complete option list whose
# keys can be overridden.
ns_opts <- function(...) {
  opts <- list(weights = "default", gamma = 0, verbose = FALSE,
               W = matrix(0), lambdalist = numeric(0), epsilon = 0)
  utils::modifyList(opts, list(...))
}
ns_fit <- function(means, sizes, opts = ns_opts(), variances = 0) {
  .Call("noSplit", as.numeric(means), variances, as.integer(sizes), opts,
        PACKAGE = "kelto")
}
ns_cv <- function(means, sizes, test_means, test_sizes, opts = ns_opts(),
                  variances = 0) {
  .Call("noSplitcv", as.numeric(means), variances, as.integer(sizes),
        as.numeric(test_means), as.integer(test_sizes), opts,
        PACKAGE = "kelto")
}

# (The weight matrix of every scheme, written from its definition, is
# scheme_weights() in helper-solver-ws.R.)

# slope_k = (sum_{l>k} w_kl - sum_{l<k} w_kl) / n_k
slopes_from_weights <- function(w, sizes) {
  K <- nrow(w)
  vapply(seq_len(K), function(k) {
    (sum(w[k, seq_len(K) > k]) - sum(w[k, seq_len(K) < k])) / sizes[k]
  }, 0)
}

# The parent row of every row of a path table: the nearest earlier row whose
# range holds the row's range (rows come in pre-order), NA for a root.
parent_rows <- function(res) {
  vapply(seq_len(nrow(res)), function(i) {
    j <- which(seq_len(nrow(res)) < i & res$idown <= res$idown[i] &
                 res$iup >= res$iup[i])
    if (length(j)) max(j) else NA_integer_
  }, 0L)
}

# Leaf rows of a path table, in group order.
leaf_rows <- function(res) {
  res <- res[res$idown == res$iup, , drop = FALSE]
  res[order(res$idown), , drop = FALSE]
}
