# Small data sets for the tests of the R functions.

# Four groups of unequal sizes and distinct means, in no particular order.
small_data <- function() {
  data.frame(
    y = c(5.1, 4.2, 6.3, 1.0, 1.8, 0.7, 1.4, 9.5, 3.3, 3.9, 2.6, 3.1, 3.6),
    g = factor(c("b", "b", "b", "a", "a", "a", "a", "d", "c", "c", "c",
                 "c", "c"), levels = c("d", "c", "b", "a")),
    stringsAsFactors = FALSE
  )
}

# The weight matrix of the "default" scheme, w_kl = n_k n_l.
default_weights <- function(sizes) {
  outer(as.double(sizes), as.double(sizes))
}

# The same partition, whatever the numbering of its blocks.
same_partition <- function(a, b) {
  a <- as.vector(a)
  b <- as.vector(b)
  length(a) == length(b) &&
    length(unique(a)) == length(unique(b)) &&
    length(unique(paste(a, b))) == length(unique(a))
}

# Pairwise weights of the distance-based schemes, for checks against the
# optimality conditions.
distance_weights <- function(means, sizes, scheme, gamma) {
  d <- abs(outer(means, means, "-"))
  f <- switch(scheme,
    laplace = exp(-gamma * d),
    gaussian = exp(-gamma * d^2),
    adaptive = 1 / d^gamma)
  w <- f * outer(as.double(sizes), as.double(sizes))
  diag(w) <- 0
  w
}
