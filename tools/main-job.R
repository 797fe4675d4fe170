# The main job: the fusion path of the chick weights by feed supplement
# (the data set chickwts that ships with R), its pictures and a
# cross-validated choice of the penalty level (on the refitted curve), with
# the clusters there as a table and as letters, and the grouping that
# kelto_groups() chooses. Assumes kelto is installed;
# writes path.png and tree.png into the directory given (by default the
# working directory).
#   Rscript tools/main-job.R [directory for the pictures]

library(kelto)
out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- "."

fit <- kelto(weight ~ feed, data = chickwts)
print(fit)

cat("\nGroup means and sizes:\n")
print(fit$groups[order(fit$groups$mean), c("label", "size", "mean")],
      row.names = FALSE, digits = 5)

cat("\nFusion path (each line: the level, the cluster formed there, the",
    "number of clusters above it):\n")
events <- summary(fit)$path[, c("lambda", "clusters", "nclusters")]
cat(sprintf("  lambda = %8.5f  %-60s  %d cluster%s\n", events$lambda,
            events$clusters, events$nclusters,
            ifelse(events$nclusters == 1L, "", "s")), sep = "")

cat("\nCoefficients at lambda = 0, 0.5 and 1.2:\n")
print(round(coef(fit, lambda = c(0, 0.5, 1.2)), 2))

set.seed(2024)
cvfit <- cv.kelto(weight ~ feed, data = chickwts, nfolds = 10)
cat("\n")
print(cvfit)
cat("\nThe clusters at lambda.1se, with their refitted means (the mean of",
    "all their chicks):\n")
print(cluster_table(cvfit), digits = 5)
cat("\nAs letters (the same letter for the same cluster, a for the",
    "heaviest):\n")
print(cluster_letters(cvfit), digits = 5, row.names = FALSE)

cat("\nWhich feeds differ: the grouping of kelto_groups() (the path's",
    "partitions scored as levels with the noise known within the feeds):\n")
groups <- kelto_groups(weight ~ feed, data = chickwts)
print(groups)
print(cluster_table(groups), digits = 5)

dir.create(out, recursive = TRUE, showWarnings = FALSE)
pictures <- file.path(out, c("path.png", "tree.png"))
grDevices::png(pictures[1], width = 900, height = 600, res = 110)
plot(fit, lambda = c(lambda.1se = cvfit$lambda.1se),
     main = "chickwts: weight by feed, fusion path")
invisible(grDevices::dev.off())
grDevices::png(pictures[2], width = 900, height = 600, res = 110)
plot(as.hclust(fit), hang = -1, main = "chickwts: fusion tree", xlab = "feed",
     sub = "", ylab = expression(lambda))
invisible(grDevices::dev.off())
cat("\nWrote the pictures", paste(pictures, collapse = " and "), "\n")
