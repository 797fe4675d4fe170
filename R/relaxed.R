# Refitted ("relaxed") coefficients: along the path the partitions are the
# model, and each partition is fitted without penalty, every group taking
# the mean of all observations of its cluster.

# The refitted coefficients of a fit at penalty levels: the partitions of
# the path at `lambda`, each fitted by its cluster means (computed once
# per node of the path).
relaxedCoef <- function(object, lambda) {
  evaluatePath(object, lambda, cluster = FALSE, relax = TRUE)$beta
}
