# The random groups of the benches of the general path: sizes 2 to 50,
# N(0, 1) means, chi-squared variances with 3 degrees of freedom, and under
# "personal" a random symmetric W with a zero diagonal. Sourced by the
# bench scripts; draws from the seed in force.
randomGroups <- function(K, scheme) {
  n <- sample(2:50, K, TRUE)
  m <- rnorm(K)
  v <- rchisq(K, 3)
  W <- NULL
  if (scheme == "personal") {
    W <- matrix(runif(K * K), K)
    W <- (W + t(W)) / 2
    diag(W) <- 0
  }
  list(n = n, m = m, v = v, W = W)
}

