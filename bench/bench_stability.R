# The cost of a bootstrap of the grouping against the choice it repeats:
# 200 replicates at K = 200 groups, N = 1000 observations, on one core
# (sequential plan), against one groupChoice() on the same data timed in
# the same process. The ratio per replicate is the framework's overhead
# (drawing, summaries, dispatch, shares) over the choice itself.
#   R_LIBS=<library with kelto> Rscript bench/bench_stability.R
library(kelto)
options(mc.cores = 1L)   # the engine's threads too: one core
set.seed(3)
K <- 200L; n <- 5L; B <- 200L
truth <- sample(rep_len(1:5, K))
g <- factor(rep(sprintf("g%03d", seq_len(K)), n))
y <- (truth - 1)[as.integer(g)] + rnorm(K * n, sd = 0.5)
gr <- kelto_groups(y, g)
choice <- getFromNamespace("groupChoice", "kelto")
draw <- getFromNamespace("drawReplicates", "kelto")

timed <- function(expr, reps) {
  expr <- substitute(expr)
  env <- parent.frame()
  times <- vapply(seq_len(reps), function(i) {
    system.time(eval(expr, env))[["elapsed"]]
  }, numeric(1))
  min(times)   # the least disturbed run: the machine is shared
}

one <- timed(for (i in 1:20) choice(gr$stats, gr$control), 5) / 20
# The choice on replicates costs more than on the data, and varies (some
# replicates' paths are restarted where a slope is lost in rounding): the
# B choices are timed in a plain loop on the very replicates that
# kelto_stability() draws after the same seed.
set.seed(11)
draws <- draw(gr$y, gr$g, K, B)
choices <- function() {
  stats <- gr$stats
  for (j in seq_len(B)) {
    stats$mean <- draws$mean[, j]
    stats$variance <- draws$variance[, j]
    choice(stats, gr$control)
  }
}
onReplicate <- timed(choices(), 7) / B
drawing <- timed(draw(gr$y, gr$g, K, B), 5)
whole <- timed({
  set.seed(11)
  kelto_stability(gr, B = B, progress = FALSE)
}, 7)
cat(sprintf("K = %d, N = %d, B = %d, one core\n", K, length(y), B))
cat(sprintf("one groupChoice():             %7.2f ms\n", 1000 * one))
cat(sprintf("mean groupChoice() on a replicate:%6.2f ms\n", 1000 * onReplicate))
cat(sprintf("drawing the %d replicates:     %7.2f ms (%.3f choices)\n", B,
            1000 * drawing, drawing / one))
cat(sprintf("kelto_stability(B = %d):       %7.3f s\n", B, whole))
cat(sprintf("per replicate:                 %7.2f ms = %.3f x one choice\n",
            1000 * whole / B, whole / B / one))
cat(sprintf("                                        %.3f x one choice on a replicate\n",
            whole / B / onReplicate))
cat(sprintf("framework (all but the choices):  %5.1f %% of the time\n",
            100 * (1 - B * onReplicate / whole)))
