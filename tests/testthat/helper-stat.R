# Fits from observations, for the tests of the methods that need them.

# A fit that holds its observations (response and group index 1..K), as
# fits made from observations do.
fit_observations <- function(y, g, ...) {
  g <- droplevels(as.factor(g))
  fit <- kelto(y, g, ...)
  if (is.null(fit$y)) {
    fit$y <- y
    fit$g <- as.integer(g)
  }
  fit
}

# Unequal groups with well separated blocks of means and replicates.
blocks_data <- function(seed = 1, K = 9, blocks = 3) {
  set.seed(seed)
  sizes <- sample(2:7, K, replace = TRUE)
  g <- factor(rep(sprintf("g%02d", seq_len(K)), sizes))
  level <- rep_len(seq_len(blocks), K) * 3
  y <- level[as.integer(g)] + rnorm(length(g))
  data.frame(y = y, g = g)
}
