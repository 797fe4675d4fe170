# The ceiling of the recovery study (bench/recovery_study.R): on the same
# data sets, every group joins the level it most probably comes from when
# the true levels, their shares and the noise are known. No grouping read
# from the data can be expected to come much closer to the truth.
#   Rscript bench/recovery_ceiling.R [reps = 20]

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
  if (is.na(file)) "bench" else dirname(normalizePath(file))
})
source(file.path(here, "recovery_designs.R"))
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 20L

knownLevels <- function(d, data) {
  levels <- sort(unique(data$mu))
  if (length(levels) == 1L) return(rep(1L, d$K))
  shares <- as.vector(table(data$truth)) / d$K
  variance <- d$sd^2 / data$sizes
  means <- as.vector(tapply(data$y, data$g, mean))
  score <- -0.5 * outer(means, levels, "-")^2 / variance +
    rep(log(shares), each = d$K)
  max.col(score, "first")
}

designs <- designTable()
rows <- lapply(seq_len(nrow(designs)), function(i) {
  d <- designs[i, ]
  scores <- vapply(seq_len(reps), function(r) {
    data <- simulate(d, r)
    adjustedRand(knownLevels(d, data), data$truth)
  }, numeric(1))
  data.frame(family = d$family, design = d$design, ARI = mean(scores),
             se = stats::sd(scores) / sqrt(reps))
})
out <- do.call(rbind, rows)
print(out, digits = 3, row.names = FALSE)
cat("\nPer family:\n")
print(round(tapply(out$ARI, out$family, mean), 3))
cat("All designs:", format(mean(out$ARI), digits = 3), "\n")
