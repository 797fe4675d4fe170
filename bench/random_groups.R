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
    # (U + t(U)) / 2 of uniform U, a band of columns at a time and in place,
    # so that the benches' peak memory is the fit's and not that of t(U)
    # and the sum (the same doubles: a + b is b + a).
    W <- runif(K * K)
    dim(W) <- c(K, K)
    for (first in seq(1L, K, by = 256L)) {
      band <- first:min(K, first + 255L)
      rest <- first:K
      mean2 <- (W[rest, band, drop = FALSE] + t(W[band, rest, drop = FALSE])) / 2
      W[rest, band] <- mean2
      W[band, rest] <- t(mean2)
    }
    diag(W) <- 0
  }
  list(n = n, m = m, v = v, W = W)
}
