# A fuzz of the R functions: random data and random (valid and invalid)
# arguments of every exported function. Each call must return a sound
# result or raise an error of class "kelto_error" (a failure of the split
# checks only on means a few rounding steps apart), and may warn only with
# class "kelto_warning". fuzz_case(seed) draws one call; fuzz_outcome(case)
# runs it and returns "ok", "refused" (a classed error) or a description of
# the fault. bench/fuzz.R runs the same cases by the thousand.

fuzz_pick <- function(x) x[[sample.int(length(x), 1L)]]

# One of `valid`, or now and then (probability p) one of `invalid`.
fuzz_maybe <- function(valid, invalid, p = 0.1) {
  fuzz_pick(if (runif(1L) < p) invalid else valid)
}

# Means from 1e-150 to 1e150: on one scale, spread over many, tied, or a few
# rounding steps apart; observations around them, sometimes with NA.
fuzz_data <- function() {
  K <- sample.int(40L, 1L)
  sizes <- sample.int(5L, K, replace = TRUE)
  scale <- 10^runif(1L, -150, 150)
  family <- fuzz_pick(c("one", "wide", "ties", "near"))
  means <- switch(family,
    one = rnorm(K) * scale,
    wide = sample(c(-1, 1), K, TRUE) * 10^runif(K, -150, 150),
    ties = sample(round(rnorm(3L), 1), K, TRUE) * scale,
    near = scale * (1 + sample(0:4, K, TRUE) * .Machine$double.eps))
  labels <- fuzz_pick(list(paste0("g", seq_len(K)), seq_len(K),
                           sample(letters, K, TRUE)))
  g <- rep(labels, sizes)
  # Ties stay tied in the observations' means.
  spread <- if (family == "ties") 0 else fuzz_pick(c(0, 1e-3, 1))
  x <- rep(means, sizes) * (1 + spread * rnorm(sum(sizes)) / 10)
  if (runif(1L) < 0.05) x[sample.int(length(x), 1L)] <- NA
  if (runif(1L) < 0.03) g[sample.int(length(g), 1L)] <- NA
  list(x = x, g = g, K = K, family = family)
}

# Fitting arguments, now and then invalid.
fuzz_settings <- function(K) {
  args <- list(weights = fuzz_maybe(list("default", "laplace", "gaussian",
                                         "adaptive", "naivettest", "ttest",
                                         "welch", "personal"),
                                    list("nope", NA, 2), p = 0.05))
  if (runif(1L) < 0.5) {
    args$gamma <- fuzz_maybe(list(1, 0.5, 3, 0, 20),
                             list(-1, NA, "a", c(1, 2)))
  }
  if (runif(1L) < 0.4) {
    args$distances <- fuzz_maybe(list("sd", "raw"), list("x"))
  }
  if (identical(args$weights, "personal") || runif(1L) < 0.05) {
    W <- matrix(rexp(K * K) * (runif(K * K) < 0.6), K, K)
    W <- W + t(W)
    args$W <- switch(fuzz_pick(c(rep("ok", 8L), "negative", "shape",
                                 "asymmetric")),
      ok = W,
      negative = -W - 1,
      shape = W[, -1L, drop = FALSE],
      asymmetric = {
        W[1L] <- 1
        W[K * K] <- 2
        W + upper.tri(W)
      })
  }
  if (runif(1L) < 0.2) {
    args$split <- fuzz_maybe(list(TRUE, FALSE), list(NA, "yes"))
  }
  if (runif(1L) < 0.1) {
    args$mxSplitSize <- fuzz_maybe(list(1, 2, K), list(0, 1.5), p = 0.3)
  }
  if (runif(1L) < 0.1) {
    args$epsilon <- fuzz_maybe(list(1e-10, 1e-6), list(1e-20, -1), p = 0.3)
  }
  if (runif(1L) < 0.1) {
    args$threads <- fuzz_maybe(list(1, 2), list(0, "a"), p = 0.3)
  }
  args
}

# Levels to ask a fit about, now and then invalid.
fuzz_levels <- function(fit) {
  top <- max(fit$lambda, 1)
  fuzz_maybe(list(runif(3L) * top * 2, 0, top * 1e6, fit$lambda),
             list(-1, NA, "a", numeric(0), Inf))
}

# A fit to ask questions of, from valid arguments (NULL if none comes).
fuzz_fit <- function(data) {
  ok <- !is.na(data$x) & !is.na(data$g)
  if (!any(ok)) return(NULL)
  args <- fuzz_settings(length(unique(data$g[ok])))
  args$weights <- fuzz_pick(c("default", "adaptive", "laplace", "welch",
                              "naivettest"))
  args$W <- NULL
  tryCatch(suppressMessages(suppressWarnings(
    do.call(kelto, c(list(data$x[ok], data$g[ok]), args)))),
    error = function(e) NULL)
}

fuzz_case <- function(seed) {
  set.seed(seed)
  data <- fuzz_data()
  what <- fuzz_pick(c(rep(c("kelto", "formula", "stats", "query"), 3L),
                      "cv", "cvquery", "groups", "stability", "threads",
                      "nonfit"))
  d <- data.frame(y = data$x, grp = data$g)
  call <- switch(what,
    kelto = as.call(c(quote(kelto), list(data$x, data$g),
                      fuzz_settings(data$K))),
    formula = as.call(c(quote(kelto),
                        list(fuzz_maybe(list(y ~ grp),
                                        list(y ~ 1, y ~ grp + y, y ~ nothere,
                                             "y ~ grp +")),
                             data = d),
                        fuzz_settings(data$K))),
    stats = {
      means <- tapply(data$x, data$g, mean)
      sizes <- tapply(data$x, data$g, length)
      args <- list(means = fuzz_maybe(list(means, as.vector(means)),
                                      list("a")),
                   sizes = fuzz_maybe(list(sizes), list(sizes + 0.5, -sizes)))
      if (runif(1L) < 0.5) {
        args$variances <- fuzz_maybe(list(tapply(data$x, data$g, var),
                                          rep(1, length(means))), list(-1))
      }
      as.call(c(quote(kelto_stats), args, fuzz_settings(length(means))))
    },
    cv = as.call(c(quote(cv.kelto), list(data$x, data$g),
                   fuzz_maybe(list(list(nfolds = fuzz_maybe(list(2, 3, 5),
                                                            list(1, 1000,
                                                                 "a"))),
                                   list(foldid = sample.int(3L,
                                                            length(data$x),
                                                            TRUE))),
                              list(list(foldid = 1:2))),
                   fuzz_settings(data$K)["weights"])),
    groups = as.call(c(list(quote(kelto_groups), data$x, data$g),
                       fuzz_maybe(list(list(), list(penalty = 1),
                                       list(sigma = 1), list(alpha = 1)),
                                  list(list(penalty = -1),
                                       list(sigma = "a")), p = 0.2))),
    stability = {
      ok <- !is.na(data$x) & !is.na(data$g)
      gr <- tryCatch(suppressWarnings(kelto_groups(data$x[ok], data$g[ok])),
                     error = function(e) NULL)
      if (is.null(gr)) return(fuzz_case(seed + 1e6))
      return(list(seed = seed, what = what, family = data$family,
                  fit = gr$fit,
                  call = as.call(list(quote(kelto_stability), gr,
                                      B = fuzz_maybe(list(3), list(1, "a")),
                                      progress = FALSE))))
    },
    nonfit = as.call(list(fuzz_pick(list(
      quote(clusters), quote(nclusters), quote(members), quote(cluster_table),
      quote(cluster_letters), quote(kelto_criteria), quote(kelto_select),
      quote(kkt))), fuzz_pick(list(list(), 1, data.frame(a = 1), "fit")))),
    cvquery = {
      ok <- !is.na(data$x) & !is.na(data$g)
      cv <- tryCatch(suppressMessages(suppressWarnings(
        cv.kelto(data$x[ok], data$g[ok], nfolds = 3))),
        error = function(e) NULL)
      if (is.null(cv)) return(fuzz_case(seed + 1e6))
      query <- fuzz_pick(list(quote(coef), quote(predict), quote(clusters),
                              quote(nclusters), quote(members), quote(plot),
                              quote(print), quote(cluster_table),
                              quote(cluster_letters), quote(tidy),
                              quote(glance)))
      extra <- switch(as.character(query),
        plot = , print = , tidy = , glance = list(),
        list(lambda = fuzz_maybe(list("lambda.1se", "lambda.min",
                                      cv$lambda.min),
                                 list("nope", -1, NA), p = 0.2)))
      return(list(seed = seed, what = what, family = data$family,
                  fit = cv$fit,
                  call = as.call(c(query, list(cv), extra))))
    },
    threads = as.call(list(quote(kelto_threads),
                           fuzz_maybe(list(1, 2, NULL), list(0, "a", NA),
                                      p = 0.5))),
    query = {
      fit <- fuzz_fit(data)
      if (is.null(fit)) return(fuzz_case(seed + 1e6))
      query <- fuzz_pick(list(
        quote(coef), quote(predict), quote(clusters), quote(nclusters),
        quote(members), quote(kelto_criteria), quote(as.data.frame),
        quote(tidy), quote(cluster_table), quote(cluster_letters),
        quote(kelto_select), quote(logLik), quote(AIC), quote(fitted),
        quote(residuals), quote(deviance), quote(glance), quote(augment),
        quote(as.hclust), quote(kelto_cut), quote(summary), quote(print),
        quote(kkt), quote(plot)))
      extra <- switch(as.character(query),
        predict = list(newdata = fuzz_pick(list(fit$groups$label[1L],
                                                "unknown", NA, 1:2)),
                       lambda = fuzz_levels(fit)),
        kelto_select = list(fuzz_pick(list("BIC", "AIC", "GCV", "nope"))),
        kelto_cut = list(k = fuzz_pick(list(1, 2, 0, 100, "a"))),
        cluster_table = , cluster_letters = , logLik = , fitted = ,
        glance = list(lambda = fuzz_pick(list("BIC", "AIC", 0,
                                              max(fit$lambda), -1, "x"))),
        print = , summary = , as.hclust = , AIC = , kkt = ,
        as.data.frame = list(),
        list(lambda = fuzz_levels(fit)))
      return(list(seed = seed, what = what, family = data$family,
                  fit = fit,
                  call = as.call(c(query, list(fit), extra))))
    })
  list(seed = seed, what = what, family = data$family, call = call)
}

# The outcomes of the cases drawn from `seeds`, the caller's random numbers
# left as they were.
fuzz_outcomes <- function(seeds) {
  saved <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(if (is.null(saved)) {
    rm(".Random.seed", envir = globalenv())
  } else {
    assign(".Random.seed", saved, globalenv())
  })
  vapply(seeds, function(s) fuzz_outcome(fuzz_case(s)), "")
}

# Runs the case: "ok", "refused" or what went wrong.
fuzz_outcome <- function(case) {
  faults <- character(0)
  old <- getOption("kelto.threads")
  on.exit(options(kelto.threads = old))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  value <- tryCatch(
    withCallingHandlers(
      {
        out <- NULL
        utils::capture.output(out <- eval(case$call, globalenv()))
        out
      },
      warning = function(w) {
        if (!inherits(w, "kelto_warning")) {
          faults <<- c(faults, paste("unclassed warning:",
                                     conditionMessage(w)))
        }
        invokeRestart("muffleWarning")
      },
      message = function(m) invokeRestart("muffleMessage")),
    error = function(e) e)
  if (inherits(value, "error")) {
    if (!inherits(value, "kelto_error")) {
      faults <- c(faults, paste("unclassed error:", conditionMessage(value)))
    }
    # The split checks may fail only where the means lie within a few
    # rounding steps of each other; elsewhere a failure refuses a sound
    # input (tied means did, when a settling step lost their slopes).
    if (inherits(value, "kelto_split_failure") &&
        !identical(case$family, "near")) {
      faults <- c(faults, paste("split failure on means apart:",
                                conditionMessage(value)))
    }
    return(if (length(faults)) faults[1L] else "refused")
  }
  faults <- c(faults, fuzz_unsound(value), fuzz_unsound_answer(value, case))
  if (length(faults)) faults[1L] else "ok"
}

# The faults of a grouping: refitted means outside the range of the group
# means or not those of their clusters, counts that disagree.
fuzz_unsound_groups <- function(value) {
  m <- value$stats$mean
  n <- value$stats$size
  b <- coef(value)
  cl <- clusters(value)
  tol <- 1e-9 * diff(range(m)) + 16 * .Machine$double.eps * max(abs(m))
  if (!all(is.finite(b))) return("grouping: coefficients not finite")
  if (any(b > max(m) + tol | b < min(m) - tol)) {
    return("grouping: coefficients outside the range of the means")
  }
  refit <- as.vector(rowsum(n * m, cl) / rowsum(n, cl))[cl]
  if (any(abs(b - refit) > tol)) return("grouping: not the clusters' means")
  if (nclusters(value) != length(unique(cl)) ||
      !identical(sort(unique(unname(cl))), seq_len(nclusters(value)))) {
    return("grouping: counts disagree with the clusters")
  }
  fuzz_unsound(value$fit)
}

# The faults of a result: a fit's path and its counts, coefficients outside
# the range of the group means, tables that disagree with the clusters.
fuzz_unsound <- function(value) {
  if (inherits(value, "cv.kelto")) return(fuzz_unsound(value$fit))
  if (inherits(value, "kelto_groups")) return(fuzz_unsound_groups(value))
  if (inherits(value, "kelto_stability")) {
    p <- value$pairs
    if (!all(p >= 0 & p <= 1) || !isSymmetric(unname(p)) ||
        !all(diag(p) == 1) || !all(value$clusters$stability >= 0 &
                                   value$clusters$stability <= 1)) {
      return("stability: shares outside [0, 1] or not symmetric")
    }
    return(character(0))
  }
  if (!inherits(value, "kelto")) return(character(0))
  fit <- value
  m <- fit$groups$mean
  n <- fit$groups$size
  lev <- fit$lambda
  last <- max(lev)
  levels <- sort(unique(c(lev, (lev[-1L] + lev[-length(lev)]) / 2,
                          last * c(2, 1e6), 1)))
  b <- coef(fit, levels)
  tol <- 1e-9 * diff(range(m)) + 16 * .Machine$double.eps * max(abs(m))
  if (!all(is.finite(b))) return("coefficients not finite")
  # Clusters too large for the split checks are kept whole by request, and
  # such a path is no solution where they would split: only its form is
  # checked.
  unchecked <- identical(fit$settings$algorithm, "general") &&
    fit$settings$mxSplitSize < length(m)
  if (!unchecked && any(b > max(m) + tol | b < min(m) - tol)) {
    return("coefficients outside the range of the means")
  }
  kept <- colSums(b * n) / sum(n) - sum(m * n) / sum(n)
  if (!unchecked && any(abs(kept) > tol)) {
    return("the size-weighted mean is not kept")
  }
  cl <- clusters(fit, levels)
  counted <- apply(cl, 2L, function(k) length(unique(k)))
  if (!identical(unname(nclusters(fit, levels)), as.integer(counted))) {
    return("nclusters() disagrees with clusters()")
  }
  same <- vapply(seq_along(levels), function(j) {
    all(tapply(b[, j], cl[, j], function(v) diff(range(v)) <= tol))
  }, logical(1))
  if (!all(same)) return("a cluster's groups have different coefficients")
  events <- fit$path
  if (nrow(events) &&
      !identical(unname(nclusters(fit, events$lambda)), events$nclusters)) {
    return("the event table disagrees with nclusters()")
  }
  if (any(events$fusions + events$splits == 0L)) {
    return("an event without fusion or split")
  }
  if (length(unique(m)) == 1L || nrow(events) == 0L) return(character(0))
  if (utils::tail(fit$nclusters, 1L) !=
      length(m) - sum(events$fusions) + sum(events$splits)) {
    return("the counts of fusions and splits disagree with the clusters")
  }
  character(0)
}

# The faults of a query's answer about case$fit: values outside the range of
# the group means, tables whose counts miss groups or observations.
fuzz_unsound_answer <- function(value, case) {
  fit <- case$fit
  if (is.null(fit) || (identical(fit$settings$algorithm, "general") &&
                       fit$settings$mxSplitSize < nrow(fit$groups))) {
    return(character(0))
  }
  m <- fit$groups$mean
  tol <- 1e-9 * diff(range(m)) + 16 * .Machine$double.eps * max(abs(m))
  query <- as.character(case$call[[1L]])
  if (query %in% c("coef", "predict", "fitted") && is.numeric(value)) {
    if (!all(is.finite(value))) return(paste(query, "not finite"))
    if (any(value > max(m) + tol | value < min(m) - tol)) {
      return(paste(query, "outside the range of the means"))
    }
  }
  if (query == "cluster_table" &&
      (sum(value$groups) != nrow(fit$groups) ||
       sum(value$size) != sum(fit$groups$size))) {
    return("cluster_table() misses groups or observations")
  }
  if (query == "kelto_criteria" &&
      !identical(as.integer(value$df),
                 unname(nclusters(fit, value$lambda)))) {
    return("kelto_criteria() counts other clusters than nclusters()")
  }
  character(0)
}
