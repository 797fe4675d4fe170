# Checks, step by step, the argument of doc/splits.md that the fusion tree is
# the exact path when the weights are w_kl = n_k n_l g_kl with g a Robinson
# matrix in the order of the means, and shows which step breaks under the
# schemes where clusters do split. Run by hand:
#   Rscript bench/splits_proof.R [trials per scheme]
# KELTO_LIB may name the library that holds the kelto build to check.
lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)
root <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(dirname(normalizePath(file))) else "."
})
for (f in c("helper-solver.R", "helper-solver-ws.R", "helper-splits.R")) {
  source(file.path(root, "tests", "testthat", f))
}
args <- commandArgs(TRUE)
trials <- if (length(args)) as.integer(args[1]) else 300L

# Subsets of 1..c as 0/1 rows (the empty and the full set left out).
subsets <- function(c) {
  outer(seq_len(2^c - 2), 0:(c - 1), function(a, j) (a %/% 2^j) %% 2)
}

# How far g fails to fall off away from the diagonal along its rows and
# columns (above the diagonal; g is symmetric), relative to its largest
# entry: 0 for a Robinson matrix.
robinson_violation <- function(g) {
  K <- nrow(g)
  worst <- 0
  for (k in seq_len(K)) for (l in seq_len(K)) {
    if (l > k + 1) {
      worst <- max(worst, g[k, l] - g[k, l - 1], g[k, l] - g[k + 1, l])
    }
  }
  worst / max(g[is.finite(g)], 1e-300)
}

# The quantities of each step for one cluster `inside` (sorted group
# indices) of a candidate beta at `lambda`; every figure is a violation
# (<= 0 up to rounding where the step holds), relative to `scale`.
cluster_steps <- function(m, n, W, lambda, beta, inside, scale) {
  b <- beta[inside[1]]
  outside <- setdiff(seq_along(m), inside)
  pull <- if (length(outside)) {
    as.vector(W[inside, outside, drop = FALSE] %*% sign(beta[outside] - b))
  } else {
    numeric(length(inside))
  }
  nc <- n[inside]
  r <- nc * (m[inside] - b) + lambda * pull
  eps <- r / (lambda * nc)
  Wc <- W[inside, inside, drop = FALSE]
  c <- length(inside)
  S <- subsets(c)
  cut <- rowSums((S %*% Wc) * (1 - S))
  below <- outer(seq_len(c), seq_len(c), ">")
  down <- rowSums((S %*% (Wc * below)) * (1 - S))
  sum_r <- as.vector(S %*% r)
  upper <- apply(S, 1, function(s) !is.unsorted(s))
  slack <- lambda * down - sum_r
  # The exchange: for i in S and i + 1 not, adding i + 1 or dropping i
  # loses no slack.
  key <- as.vector(S %*% 2^(0:(c - 1)))
  exch <- -Inf
  for (a in seq_len(nrow(S))) for (i in seq_len(c - 1)) {
    if (S[a, i] == 1 && S[a, i + 1] == 0) {
      plus <- slack[match(key[a] + 2^i, key)]
      minus <- slack[match(key[a] - 2^(i - 1), key)]
      plus <- if (is.na(plus)) 0 else plus # the full set: slack 0
      minus <- if (is.na(minus)) 0 else minus # the empty set
      exch <- max(exch, min(plus, minus) - slack[a])
    }
  }
  c(upper = max(sum_r[upper] - lambda * cut[upper]) / scale,
    sorted = max(-diff(eps)) * lambda / scale,
    exchange = exch / scale,
    downward = max(-slack) / scale,
    kkt = max(sum_r - lambda * cut) / scale)
}

steps_of_case <- function(m, n, v, scheme, gamma, P) {
  W <- scheme_weights(scheme, m, n, v = v, gamma = gamma, W = P)
  res <- ns_fit(m, n, ns_opts(weights = scheme, gamma = gamma, W = P),
                variances = v)$res
  levels <- tree_levels(res)
  beta <- tree_betas(m, n, scheme, gamma, levels, v, P)
  worst <- c(upper = -Inf, sorted = -Inf, exchange = -Inf, downward = -Inf,
             kkt = -Inf)
  for (i in seq_along(levels)) {
    lambda <- levels[i]
    scale <- max(n * abs(m - weighted.mean(m, n))) + lambda * max(rowSums(W))
    for (value in unique(beta[, i])) {
      inside <- which(beta[, i] == value)
      if (length(inside) < 2) next
      worst <- pmax(worst, cluster_steps(m, n, W, lambda, beta[, i], inside,
                                         scale))
    }
  }
  g <- W / outer(n, n)
  c(robinson = robinson_violation(g), worst)
}

random_case <- function(scheme) {
  K <- sample(4:8, 1)
  kind <- sample(c("heavy", "clumps", "grid", "spread"), 1)
  m <- adversarial_means(kind, K)
  n <- adversarial_sizes(kind, K)
  if (scheme %in% c("ttest", "naivettest")) n <- pmax(n, 2L)
  v <- rchisq(K, 3) + 0.05
  gamma <- switch(scheme,
    laplace = sample(c(0.2, 3, 40), 1), gaussian = sample(c(2, 30, 400), 1),
    adaptive = sample(c(0.5, 1.5, 3), 1),
    "laplace<0" = -sample(c(0.5, 2, 5), 1),
    "gaussian<0" = -sample(c(0.5, 2, 5), 1),
    "adaptive<0" = -sample(c(0.5, 1.5, 3), 1), 0)
  P <- switch(scheme,
    # Falls off away from the diagonal but is no function of the distance.
    "personal-robinson" = robinson_matrix(n),
    personal = {
      P <- matrix(rexp(K * K), K)
      P + t(P)
    },
    matrix(0))
  list(m = m, n = n, v = v, scheme = sub("<0|-robinson", "", scheme),
       gamma = gamma, P = P)
}

# The identity behind the exchange, for any g and any e: n_i times the
# change of slack from adding i + 1 plus n_(i+1) times the change from
# dropping i equals n_i n_(i+1) times the bracket of Robinson differences
# minus (e_(i+1) - e_i). Returns the largest discrepancy.
exchange_identity_error <- function(cases) {
  worst <- 0
  for (t in seq_len(cases)) {
    c <- sample(3:8, 1)
    n <- runif(c, 0.5, 5)
    g <- matrix(runif(c * c), c)
    g <- g + t(g)
    e <- rnorm(c)
    w <- outer(n, n) * g
    S <- rbinom(c, 1, 0.5)
    at <- which(S[-c] == 1 & S[-1] == 0)
    if (!length(at)) next
    i <- at[sample.int(length(at), 1)]
    slack <- function(S) {
      inn <- which(S == 1)
      out <- which(S == 0)
      sum(w[inn, out, drop = FALSE] * outer(inn, out, ">")) - sum(n[inn] * e[inn])
    }
    plus <- S
    plus[i + 1] <- 1
    minus <- S
    minus[i] <- 0
    below <- setdiff(which(S == 0), i + 1)
    below <- below[below < i]
    above <- setdiff(which(S == 1), i)
    above <- above[above > i + 1]
    lhs <- n[i] * (slack(plus) - slack(S)) + n[i + 1] * (slack(minus) - slack(S))
    rhs <- n[i] * n[i + 1] *
      (sum(n[below] * (g[below, i + 1] - g[below, i])) +
         sum(n[above] * (g[i, above] - g[i + 1, above])) - (e[i + 1] - e[i]))
    worst <- max(worst, abs(lhs - rhs) / max(1, abs(lhs)))
  }
  worst
}

set.seed(2024)
cat(sprintf("exchange identity, largest relative error on %d random cases: %.1e\n\n",
            trials, exchange_identity_error(trials)))
schemes <- c("default", "laplace", "gaussian", "adaptive", "laplace<0",
             "gaussian<0", "adaptive<0", "naivettest", "ttest", "welch",
             "personal-robinson", "personal")
tol <- 1e-9
cat(sprintf("%-17s %6s  %s\n", "scheme", "cases",
            "cases where the step fails (robinson, upper, sorted, exchange, downward, kkt)"))
for (scheme in schemes) {
  fails <- 0
  for (t in seq_len(trials)) {
    case <- random_case(scheme)
    steps <- with(case, steps_of_case(m, n, v, scheme, gamma, P))
    fails <- fails + (steps > tol)
  }
  cat(sprintf("%-17s %6d  %s\n", scheme, trials,
              paste(sprintf("%s %d", names(fails), fails), collapse = ", ")))
}
