# The pieces of bench/recovery_study.R: the designs, the simulation of a
# data set, the methods (peers and kelto candidates), the cache of the
# peers' answers and the metrics. Sourced by the study script; nothing here
# runs on its own.

# One design per row: K groups whose true means sit on `levels` values
# `spacing` apart, held by the given shares of the groups (`shares`, "" for
# equal shares); group sizes `sizes` ("10" for all equal, "2-20" uniform on
# the integers, "log1-100" log-uniform on 1..100); noise "normal" or "t3"
# (Student's t with 3 degrees of freedom, rescaled to standard deviation
# `sd`).
designTable <- function() {
  rows <- list(
    # The layouts of the table that motivated the study.
    c("issue", "issue-24x3", 24, 3, 1, "", "10", 1, "normal"),
    c("issue", "issue-50x5", 50, 5, 1, "", "2-20", 1, "normal"),
    c("issue", "issue-100x4-unbal", 100, 4, 1, "0.6,0.25,0.1,0.05", "3-30",
      1.5, "normal"),
    c("issue", "issue-200x5", 200, 5, 1, "", "5", 0.5, "normal"),
    c("issue", "issue-24-null", 24, 1, 1, "", "10", 1, "normal"),
    # No difference at all: one cluster is the right answer.
    c("null", "null-10", 10, 1, 1, "", "10", 1, "normal"),
    c("null", "null-60-sizes1-100", 60, 1, 1, "", "log1-100", 1, "normal"),
    c("null", "null-200", 200, 1, 1, "", "5", 1, "normal"),
    c("null", "null-60-t3", 60, 1, 1, "", "10", 1, "t3"),
    # The number of true levels, all else fixed.
    c("levels", "levels-2", 60, 2, 1, "", "10", 1, "normal"),
    c("levels", "levels-3", 60, 3, 1, "", "10", 1, "normal"),
    c("levels", "levels-5", 60, 5, 1, "", "10", 1, "normal"),
    c("levels", "levels-10", 60, 10, 1, "", "10", 1, "normal"),
    # Very unequal numbers of groups per level.
    c("unbalanced", "unbal-2-90/10", 100, 2, 1, "0.9,0.1", "10", 1,
      "normal"),
    c("unbalanced", "unbal-3-80/15/5", 100, 3, 1, "0.8,0.15,0.05", "10", 1,
      "normal"),
    c("unbalanced", "unbal-5-60/20/10/5/5", 100, 5, 1,
      "0.6,0.2,0.1,0.05,0.05", "10", 1, "normal"),
    # Group sizes, from one observation to a hundred.
    c("sizes", "sizes-3", 60, 3, 1, "", "3", 1, "normal"),
    c("sizes", "sizes-1-10", 60, 3, 1, "", "1-10", 1, "normal"),
    c("sizes", "sizes-log1-100", 60, 3, 1, "", "log1-100", 1, "normal"),
    c("sizes", "sizes-50-sd3", 60, 3, 1, "", "50", 3, "normal"),
    # Noise from easy to hard (standard error of a group mean 0.1 to 0.95
    # level spacings).
    c("noise", "noise-sd0.3", 60, 4, 1, "", "10", 0.3, "normal"),
    c("noise", "noise-sd1", 60, 4, 1, "", "10", 1, "normal"),
    c("noise", "noise-sd2", 60, 4, 1, "", "10", 2, "normal"),
    c("noise", "noise-sd3", 60, 4, 1, "", "10", 3, "normal"),
    # Heavy tails.
    c("heavy tails", "t3-60x3", 60, 3, 1, "", "10", 1, "t3"),
    c("heavy tails", "t3-60x3-sizes2-30", 60, 3, 1, "", "2-30", 1, "t3"),
    c("heavy tails", "t3-200x5", 200, 5, 1, "", "5", 0.5, "t3"),
    # Few groups.
    c("small K", "K10-2", 10, 2, 1, "", "10", 1, "normal"),
    c("small K", "K10-5", 10, 5, 1, "", "20", 0.5, "normal"),
    c("small K", "K12-3-sizes2-20", 12, 3, 1, "", "2-20", 1, "normal"),
    # Many groups.
    c("large K", "K500-5", 500, 5, 1, "", "5", 0.5, "normal"),
    c("large K", "K1000-10", 1000, 10, 1, "", "2-20", 0.5, "normal"),
    c("large K", "K1000-3-unbal", 1000, 3, 1, "0.7,0.2,0.1", "10", 1,
      "normal"),
    c("large K", "K1000-null", 1000, 1, 1, "", "5", 1, "normal"))
  out <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
  names(out) <- c("family", "design", "K", "levels", "spacing", "shares",
                  "sizes", "sd", "noise")
  for (v in c("K", "levels", "spacing", "sd")) out[[v]] <- as.numeric(out[[v]])
  stopifnot(!anyDuplicated(out$design))
  out
}

# A seed that depends on the design's name and the replicate only, so that
# adding or reordering designs leaves every other data set as it was.
dataSeed <- function(design, rep) {
  h <- 7
  for (code in utf8ToInt(design)) h <- (h * 31 + code) %% 1000003
  as.integer(h * 1000 + rep)
}

groupSizes <- function(sizes, K) {
  if (startsWith(sizes, "log")) {
    range <- as.numeric(strsplit(sub("^log", "", sizes), "-")[[1]])
    return(pmax(1L, as.integer(round(exp(runif(K, log(range[1]),
                                                 log(range[2])))))))
  }
  range <- as.integer(strsplit(sizes, "-")[[1]])
  if (length(range) == 1L) return(rep(range, K))
  sample(range[1]:range[2], K, replace = TRUE)
}

# How many groups hold each level: the shares rounded to whole groups, the
# remainder to the largest share, at least one group per level.
levelCounts <- function(shares, levels, K) {
  p <- if (nzchar(shares)) as.numeric(strsplit(shares, ",")[[1]]) else
    rep(1 / levels, levels)
  stopifnot(length(p) == levels)
  counts <- pmax(1L, as.integer(floor(p * K)))
  top <- which.max(p)
  counts[top] <- counts[top] + K - sum(counts)
  counts
}

# One data set of a design: the observations, their groups (labels in
# numeric order), the true level of every group and its true mean.
simulate <- function(d, rep) {
  set.seed(dataSeed(d$design, rep))
  K <- d$K
  truth <- sample(rep(seq_len(d$levels), levelCounts(d$shares, d$levels, K)))
  n <- groupSizes(d$sizes, K)
  mu <- (truth - 1) * d$spacing
  labels <- sprintf("g%04d", seq_len(K))
  g <- factor(rep(labels, n), levels = labels)
  N <- sum(n)
  noise <- switch(d$noise,
                  normal = rnorm(N, sd = d$sd),
                  t3 = rt(N, df = 3) * d$sd / sqrt(3),
                  stop("unknown noise ", d$noise))
  list(y = mu[as.integer(g)] + noise, g = g, truth = truth,
       mu = stats::setNames(mu, labels), sizes = n, seed = dataSeed(d$design, rep))
}

adjustedRand <- function(a, b) {
  tab <- table(a, b)
  pairs <- function(x) sum(x * (x - 1) / 2)
  index <- pairs(tab)
  rows <- pairs(rowSums(tab))
  cols <- pairs(colSums(tab))
  expected <- rows * cols / pairs(sum(tab))
  top <- (rows + cols) / 2
  if (top == expected) return(1)
  (index - expected) / (top - expected)
}

# Clusters of groups whose estimates agree to rounding: sorted values start
# a new cluster where the gap exceeds a relative tolerance.
partitionOf <- function(values, tol = 1e-8) {
  o <- order(values)
  scale <- max(1, abs(values), na.rm = TRUE)
  cl <- integer(length(values))
  cl[o] <- cumsum(c(TRUE, diff(values[o]) > tol * scale))
  cl
}

# The mean of every group's cluster: the least-squares means of the
# observations on a partition.
refittedMeans <- function(data, cluster) {
  total <- tapply(data$sizes * tapply(data$y, data$g, mean), cluster, sum)
  size <- tapply(data$sizes, cluster, sum)
  unname((total / size)[as.character(cluster)])
}

# ---- Peers ---------------------------------------------------------------
# Each is called as its help page shows, at its defaults, and its answer is
# read as a partition of the groups with an estimate of every group's mean.
# `maxK`: above it the peer is not run (it takes minutes per data set
# there); `--all-peers` runs it anyway, under the time cap.

peerPackages <- c(SCOPE = "CatReg", DMRnet = "DMRnet",
                  "Scott-Knott" = "ScottKnott", "Tukey HSD" = "agricolae")

# SCOPE: the minimax-concave fusion of the levels of a categorical
# predictor, lambda by its own 5-fold cross-validation; fused levels share
# one coefficient exactly.
runScope <- function(data) {
  fit <- CatReg::scope(data.frame(g = data$g), data$y)
  beta <- fit$beta.best[[2]][[1]][levels(data$g)]
  est <- fit$beta.best[[1]][1] + beta
  list(cluster = partitionOf(est), coefficients = unname(est))
}

# DMRnet: group lasso screening, then the merging of levels along the
# path; the model of smallest cross-validated error (coef's default
# "df.min"). Levels without a coefficient share the reference level's.
runDmrnet <- function(data) {
  fit <- DMRnet::cv.DMRnet(data.frame(g = data$g), data$y)
  b <- coef(fit)
  beta <- b[paste0("g", levels(data$g))]
  beta[is.na(beta)] <- 0
  est <- b[["(Intercept)"]] + beta
  list(cluster = partitionOf(est), coefficients = unname(est))
}

# Scott-Knott: each group is in exactly one of the letter columns G1, G2,
# ...; the letters pasted are its cluster. The estimate is the mean of the
# cluster's observations.
runScottKnott <- function(data) {
  sk <- ScottKnott::SK(y ~ g, data = data.frame(y = data$y, g = data$g),
                       which = "g")
  res <- sk$out$Result
  code <- apply(res[, grep("^G", names(res)), drop = FALSE], 1L, paste,
                collapse = "")
  cl <- as.integer(factor(code[levels(data$g)]))
  list(cluster = cl, coefficients = refittedMeans(data, cl))
}

# Tukey's HSD (agricolae; the Tukey-Kramer form, unbalanced = TRUE, when
# the sizes differ, as its help page says): groups with the same letter
# string are one cluster; groups that share some letters but not all stay
# apart (the letters are not a partition, this is the finest reading that
# keeps every group's letters whole).
runTukey <- function(data) {
  printed <- utils::capture.output(
    hsd <- agricolae::HSD.test(stats::aov(y ~ g, data.frame(y = data$y,
                                                            g = data$g)),
                               "g", group = TRUE,
                               unbalanced = length(unique(data$sizes)) > 1L))
  if (any(grepl("exceeded the maximum", printed))) {
    stop("no letters: the grouping needs more than agricolae's 81 labels")
  }
  letters <- as.character(hsd$groups$groups)[match(levels(data$g),
                                                   rownames(hsd$groups))]
  stopifnot(length(letters) == nlevels(data$g), !anyNA(letters))
  cl <- as.integer(factor(letters))
  list(cluster = cl, coefficients = refittedMeans(data, cl))
}

peerMethods <- function() {
  list(SCOPE = list(run = runScope, maxK = 200),
       DMRnet = list(run = runDmrnet, maxK = 200),
       "Scott-Knott" = list(run = runScottKnott, maxK = Inf),
       "Tukey HSD" = list(run = runTukey, maxK = Inf))
}

# Missing peers are installed, from the CRAN mirror R is set up with, into
# the study's own library, never into the user's or the site library.
loadPeers <- function(lib, wanted) {
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  pkgs <- unique(peerPackages[wanted])
  missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    message("installing the peers ", paste(missing, collapse = ", "),
            " into ", lib)
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
      repos <- c(CRAN = "https://cloud.r-project.org")
    }
    utils::install.packages(missing, lib = lib, repos = repos)
  }
  for (p in pkgs) loadNamespace(p)
  vapply(pkgs, function(p) as.character(utils::packageVersion(p)), "")
}

# ---- kelto's candidates --------------------------------------------------
# function(y, g) -> list(cluster =, coefficients =), named by group label.

keltoCandidates <- function() {
  list(
    "kelto cv 1se" = function(y, g) {
      cv <- kelto::cv.kelto(y, g)
      list(cluster = kelto::clusters(cv)[, 1L], coefficients = coef(cv)[, 1L])
    },
    "kelto cv adaptive" = function(y, g) {
      cv <- kelto::cv.kelto(y, g, weights = "adaptive")
      list(cluster = kelto::clusters(cv)[, 1L], coefficients = coef(cv)[, 1L])
    },
    "kelto BIC" = function(y, g) {
      fit <- kelto::kelto(y, g)
      at <- kelto::kelto_select(fit, "BIC")
      list(cluster = kelto::clusters(fit, at)[, 1L],
           coefficients = coef(fit, at, relax = TRUE)[, 1L])
    },
    "kelto_groups" = function(y, g) {
      gr <- kelto::kelto_groups(y, g)
      list(cluster = gr$cluster, coefficients = gr$coefficients)
    })
}

# Not choices but references: the partition of the path nearest the truth
# (largest ARI over every event level), what a perfect choice of the level
# would reach under each weight scheme. function(y, g, truth).
pathOracles <- function() {
  best <- function(weights) function(y, g, truth) {
    fit <- kelto::kelto(y, g, weights = weights)
    cl <- kelto::clusters(fit, fit$lambda)
    at <- which.max(apply(cl, 2L, adjustedRand, b = truth))
    list(cluster = cl[, at],
         coefficients = coef(fit, fit$lambda[at], relax = TRUE)[, 1L])
  }
  list("oracle: default path" = best("default"),
       "oracle: adaptive path" = best("adaptive"))
}

# A candidate's answer in the order of the groups' levels; named answers
# are matched by label.
alignAnswer <- function(answer, labels) {
  pick <- function(v) {
    if (!is.null(names(v))) v <- v[labels]
    stopifnot(length(v) == length(labels), !anyNA(v))
    unname(v)
  }
  list(cluster = pick(answer$cluster),
       coefficients = as.double(pick(answer$coefficients)))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# ---- Running with a time cap ---------------------------------------------
# The call runs in a forked child, which is killed when it is not done in
# `cap` seconds. The time is taken in the child, around the call alone.
runCapped <- function(f, data, cap, seed) {
  job <- parallel::mcparallel({
    set.seed(seed)
    t0 <- proc.time()[["elapsed"]]
    answer <- tryCatch(f(data), error = function(e) e)
    list(answer = answer, secs = proc.time()[["elapsed"]] - t0)
  }, silent = TRUE)
  out <- parallel::mccollect(job, wait = FALSE, timeout = cap)
  if (is.null(out)) {
    tools::pskill(job$pid, tools::SIGKILL)
    parallel::mccollect(job, wait = TRUE)
    return(list(status = "timeout", secs = cap))
  }
  out <- out[[1L]]
  if (!is.list(out)) return(list(status = "error: the child died", secs = NA))
  if (inherits(out$answer, "error")) {
    return(list(status = paste("error:", conditionMessage(out$answer)),
                secs = out$secs))
  }
  list(status = "ok", answer = out$answer, secs = out$secs)
}

runDirect <- function(f, data, seed) {
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  answer <- tryCatch(f(data$y, data$g), error = function(e) e)
  secs <- proc.time()[["elapsed"]] - t0
  if (inherits(answer, "error")) {
    return(list(status = paste("error:", conditionMessage(answer)),
                secs = secs))
  }
  list(status = "ok", answer = answer, secs = secs)
}

# ---- Metrics -------------------------------------------------------------
scoreAnswer <- function(data, answer) {
  a <- alignAnswer(answer, levels(data$g))
  w <- data$sizes
  c(ARI = adjustedRand(a$cluster, data$truth),
    k = length(unique(a$cluster)),
    err = sum(w * (a$coefficients - data$mu)^2) / sum(w))
}
