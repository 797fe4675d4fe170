# Regenerates the pictures of the README (doc/path.png and doc/tree.png) by
# running the main job with doc/ as its picture directory, then those of
# InsectSprays and of 200 simulated groups (doc/insectsprays-*.png,
# doc/groups200-*.png), and the grouping of chickwts with its bootstrap
# stability (doc/chickwts-*.png). The only project
# command that writes into the source tree.
#   Rscript tools/make-pictures.R

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(),
                                                value = TRUE))), "setup.R"))

root <- project_root()
lib <- kelto_library(root)
install_kelto(root, lib)

status <- run_main_job(root, file.path(root, "doc"))
if (status == 0L) {
  library(kelto, lib.loc = lib)
  doc <- function(name) file.path(root, "doc", name)
  set.seed(1)
  cv <- cv.kelto(count ~ spray, data = InsectSprays)
  grDevices::png(doc("insectsprays-path.png"), 720, 480, res = 96)
  plot(cv$fit, lambda = c(lambda.1se = cv$lambda.1se,
                          BIC = kelto_select(cv$fit, "BIC")))
  grDevices::dev.off()
  grDevices::png(doc("insectsprays-cv.png"), 720, 480, res = 96)
  plot(cv)
  grDevices::dev.off()
  set.seed(3)
  K <- 200
  truth <- sample(rep_len(1:5, K))
  g <- factor(rep(sprintf("g%03d", 1:K), 5))
  y <- (truth - 1)[as.integer(g)] + rnorm(K * 5, sd = 0.5)
  cv2 <- cv.kelto(y, g)
  grDevices::png(doc("groups200-path.png"), 720, 640, res = 96)
  plot(cv2$fit, lambda = c(lambda.1se = cv2$lambda.1se), fraction = TRUE)
  grDevices::dev.off()
  grDevices::png(doc("groups200-cv.png"), 720, 480, res = 96)
  plot(cv2, log = TRUE)
  grDevices::dev.off()
  groups <- kelto_groups(weight ~ feed, data = chickwts)
  grDevices::png(doc("chickwts-groups.png"), 720, 480, res = 96)
  plot(groups, main = "chickwts: which feeds differ")
  grDevices::dev.off()
  set.seed(1)
  stability <- kelto_stability(groups, B = 200, progress = FALSE)
  grDevices::png(doc("chickwts-stability.png"), 640, 560, res = 96)
  plot(stability)
  grDevices::dev.off()
}
quit(status = status)
