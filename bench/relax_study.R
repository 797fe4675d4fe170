# Penalised against refitted ("relaxed") cross-validation, side by side, on
# data sets that ship with R and on simulated groupings with a known truth.
# Run by hand:  Rscript bench/relax_study.R [quick]
# KELTO_LIB may name the library that holds the kelto build to use;
# KELTO_STUDY_CORES the number of worker processes (default 6).
#
# For every data set and fold seed, both scores use the same folds and the
# same levels (the default grid of cv.kelto): fold by fold, the path is
# fitted on the training observations; the penalised score predicts each
# held-out observation by its group's coefficient, the relaxed score by the
# mean of the training observations of its group's cluster at that level.
# The levels lambda.min and lambda.1se are chosen from each curve as
# cv.kelto does. Each curve is computed twice: with the folds scored at the
# same levels as the fit on all data and, "aligned", at levels scaled to the
# training sizes (see crossValidate). cv.kelto scores both curves at the
# aligned levels; the two "same-level" variants show what the choice of
# levels does. The partition of
# the fit on all data at the chosen level is
# compared with the reference grouping (the truth for simulated data,
# Tukey's HSD groups for the real data) by the adjusted Rand index. For
# reference the table also gives the level chosen by BIC on the refitted
# partitions of the path on all data, without folds.
#
# Columns of the table: ARI (adjusted Rand index against the reference),
# k (number of clusters), cvm (cross-validated mean squared prediction
# error at the chosen level, on that curve's scale), and for simulated data
# err (size-weighted mean squared distance of the estimated group means, as
# used for prediction, from the true means). Each figure is the mean over
# the fold seeds (and data seeds).

lib <- Sys.getenv("KELTO_LIB", "")
if (nzchar(lib)) library(kelto, lib.loc = lib) else library(kelto)

quick <- identical(commandArgs(TRUE)[1], "quick")
cores <- as.integer(Sys.getenv("KELTO_STUDY_CORES", "6"))
foldSeeds <- if (quick) 1:2 else 1:10
simSeeds <- if (quick) 1L else 1:3
nfolds <- 10L

adjustedRand <- function(a, b) {
  tab <- table(a, b)
  choose2 <- function(x) sum(x * (x - 1) / 2)
  n <- sum(tab)
  index <- choose2(tab)
  rows <- choose2(rowSums(tab))
  cols <- choose2(colSums(tab))
  expected <- rows * cols / choose2(n)
  top <- (rows + cols) / 2
  if (top == expected) return(1)
  (index - expected) / (top - expected)
}

# Refitted cluster means of every level: groups x levels.
clusterMeans <- function(means, sizes, cluster) {
  apply(cluster, 2L, function(cl) {
    (tapply(sizes * means, cl, sum) / tapply(sizes, cl, sum))[as.character(cl)]
  })
}

# glmnet's rule: the largest level of the smallest error, and the largest
# level within one standard error of it.
chooseLevels <- function(lambda, cvm, cvsd) {
  best <- max(lambda[cvm <= min(cvm)])
  limit <- min(cvm) + cvsd[match(best, lambda)]
  c(min = best, "1se" = max(lambda[cvm <= limit]))
}

# Both curves on the same folds and levels; the penalised one by hand is
# checked against cv.kelto's own. Under the "default" weights (n_k n_l) the
# penalty grows with the square of the sizes and the fit with the sizes, so
# the path of a training set of N' of the N observations reaches the
# partitions of the path on all data at levels N / N' times higher. With
# `align`, each fold is scored at those levels; without, at the same levels
# (as cv.kelto does).
crossValidate <- function(y, g, foldid, lambda, align) {
  folds <- sort(unique(foldid))
  pen <- rel <- matrix(NA_real_, length(folds), length(lambda))
  size <- numeric(length(folds))
  for (f in seq_along(folds)) {
    test <- foldid == folds[f]
    fit <- kelto(y[!test], droplevels(g[!test]))
    at <- if (align) lambda * length(y) / sum(!test) else lambda
    beta <- coef(fit, at)
    cl <- clusters(fit, at)
    relaxed <- clusterMeans(fit$groups$mean, fit$groups$size, cl)
    rownames(relaxed) <- rownames(beta)
    rows <- match(as.character(g[test]), rownames(beta))
    pen[f, ] <- colMeans((y[test] - beta[rows, , drop = FALSE])^2)
    rel[f, ] <- colMeans((y[test] - relaxed[rows, , drop = FALSE])^2)
    size[f] <- sum(test)
  }
  curve <- function(raw) {
    cvm <- colSums(raw * size) / sum(size)
    cvsd <- sqrt(colSums(size * sweep(raw, 2L, cvm)^2) / sum(size) /
                   (length(folds) - 1L))
    list(cvm = cvm, cvsd = cvsd)
  }
  list(penalised = curve(pen), relaxed = curve(rel))
}

# The level of the smallest BIC among the refitted partitions of the path
# (Gaussian likelihood, variance estimated by RSS / N).
bicLevel <- function(fit, y, g) {
  lambda <- fit$lambda
  cl <- clusters(fit, lambda)
  means <- clusterMeans(fit$groups$mean, fit$groups$size, cl)
  rownames(means) <- fit$groups$label
  N <- length(y)
  rows <- match(as.character(g), fit$groups$label)
  rss <- colSums((y - means[rows, , drop = FALSE])^2)
  p <- apply(cl, 2L, function(z) length(unique(z)))
  bic <- N * log(rss / N) + log(N) * (p + 1)
  lambda[which.min(bic)]
}

runCase <- function(case, foldSeed) {
  y <- case$y
  g <- case$g
  set.seed(foldSeed)
  cvfit <- cv.kelto(y, g, nfolds = nfolds)
  lambda <- cvfit$lambda
  same <- crossValidate(y, g, cvfit$foldid, lambda, align = FALSE)
  aligned <- crossValidate(y, g, cvfit$foldid, lambda, align = TRUE)
  # cv.kelto's two curves, both at the aligned levels.
  stopifnot(isTRUE(all.equal(aligned$penalised$cvm,
                             unname(cvfit$curves$penalised$cvm),
                             tolerance = 1e-10)),
            isTRUE(all.equal(aligned$relaxed$cvm,
                             unname(cvfit$curves$relaxed$cvm),
                             tolerance = 1e-10)))
  curves <- list(penalised = aligned$penalised, relaxed = aligned$relaxed,
                 "penalised same-level" = same$penalised,
                 "relaxed same-level" = same$relaxed)
  fit <- cvfit$fit
  truthMeans <- case$truthMeans
  rows <- list()
  score <- function(method, at, cvm, relax) {
    cl <- clusters(fit, at)[, 1L]
    est <- if (relax) {
      clusterMeans(fit$groups$mean, fit$groups$size, matrix(cl))[, 1L]
    } else {
      coef(fit, at)[, 1L]
    }
    data.frame(data = case$name, seed = foldSeed, method = method,
               ARI = adjustedRand(cl, case$reference),
               k = length(unique(cl)), cvm = cvm,
               err = if (is.null(truthMeans)) NA_real_ else
                 sum(fit$groups$size * (est - truthMeans)^2) /
                   sum(fit$groups$size))
  }
  for (kind in names(curves)) {
    cur <- curves[[kind]]
    at <- chooseLevels(lambda, cur$cvm, cur$cvsd)
    for (rule in names(at)) {
      rows[[length(rows) + 1L]] <-
        score(paste(kind, rule), at[[rule]], cur$cvm[match(at[[rule]], lambda)],
              relax = startsWith(kind, "relaxed"))
    }
  }
  bic <- kelto_select(fit, "BIC")
  stopifnot(isTRUE(all.equal(bic, bicLevel(fit, y, g))))
  rows[[length(rows) + 1L]] <- score("relaxed BIC", bic, NA_real_, TRUE)
  do.call(rbind, rows)
}

# Tukey's HSD groups as a partition: groups with the same letters are one
# block (agricolae's letters; groups sharing some but not all letters stay
# apart).
tukeyGroups <- function(y, g) {
  if (!requireNamespace("agricolae", quietly = TRUE)) {
    return(rep(NA_integer_, nlevels(g)))
  }
  model <- stats::aov(y ~ g)
  hsd <- agricolae::HSD.test(model, "g", group = TRUE)$groups
  letters <- hsd$groups[match(levels(g), rownames(hsd))]
  as.integer(factor(letters))
}

realCase <- function(name, formula, data) {
  frame <- stats::model.frame(formula, data)
  y <- frame[[1L]]
  g <- droplevels(factor(frame[[2L]]))
  list(name = name, y = y, g = g, reference = tukeyGroups(y, g),
       truthMeans = NULL)
}

# K groups on `levels` equally spaced true means (one unit apart), sizes
# `sizes` (a number or a range), noise sd `sigma`.
simulatedCase <- function(K, levels, sizes, sigma, seed) {
  set.seed(1000 + seed)
  truth <- sample(rep_len(seq_len(levels), K))
  n <- if (length(sizes) == 1L) rep(sizes, K) else
    sample(sizes[1]:sizes[2], K, replace = TRUE)
  g <- factor(rep(seq_len(K), n))
  mu <- (truth - 1) * 1
  y <- mu[g] + rnorm(sum(n), sd = sigma)
  list(name = sprintf("sim K=%d, %d levels, n=%s, sd=%g", K, levels,
                      paste(sizes, collapse = "-"), sigma),
       y = y, g = g, reference = truth, truthMeans = mu, seed = seed)
}

cases <- list(
  realCase("InsectSprays", count ~ spray, InsectSprays),
  realCase("warpbreaks", breaks ~ tension, warpbreaks),
  realCase("PlantGrowth", weight ~ group, PlantGrowth),
  realCase("airquality", Ozone ~ Month, na.omit(airquality)),
  realCase("chickwts", weight ~ feed, chickwts))
settings <- expand.grid(sigma = c(0.5, 1, 2), sizes = c("5", "2-20"),
                        stringsAsFactors = FALSE)
for (i in seq_len(nrow(settings))) {
  sizes <- as.integer(strsplit(settings$sizes[i], "-")[[1]])
  for (s in simSeeds) {
    cases[[length(cases) + 1L]] <- simulatedCase(200L, 5L, sizes,
                                                 settings$sigma[i], s)
  }
}

jobs <- expand.grid(case = seq_along(cases), seed = foldSeeds)
results <- parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  runCase(cases[[jobs$case[j]]], jobs$seed[j])
}, mc.cores = cores)
failed <- vapply(results, inherits, logical(1), "try-error")
if (any(failed)) stop(results[[which(failed)[1]]])
results <- do.call(rbind, results)

# The best partition that the path on all data holds, for the simulated
# cases: what a perfect choice of the level would reach.
best <- vapply(cases, function(case) {
  if (is.null(case$truthMeans)) return(NA_real_)
  fit <- kelto(case$y, case$g)
  cl <- clusters(fit, fit$lambda)
  max(apply(cl, 2L, adjustedRand, b = case$reference))
}, numeric(1))
bestByName <- tapply(best, vapply(cases, `[[`, "", "name"), mean)

summary <- aggregate(cbind(ARI, k, cvm, err) ~ data + method, results,
                     mean, na.action = na.pass)
spread <- aggregate(ARI ~ data + method, results, sd, na.action = na.pass)
summary$ARI.sd <- spread$ARI
summary <- summary[order(match(summary$data, unique(results$data)),
                         summary$method), ]
summary$best.on.path <- bestByName[summary$data]
options(width = 160)
print(summary, digits = 3, row.names = FALSE)

overall <- aggregate(cbind(ARI, k, err) ~ method,
                     results[grepl("^sim", results$data), ], mean)
cat("\nSimulated cases, mean over all settings:\n")
print(overall, digits = 3, row.names = FALSE)
overallReal <- aggregate(ARI ~ method,
                         results[!grepl("^sim", results$data), ], mean)
cat("\nReal data, mean ARI against Tukey's groups:\n")
print(overallReal, digits = 3, row.names = FALSE)
saveRDS(results, file.path(tempdir(), "relax_study.rds"))
