# The optimality certificate of a fit at any levels (man/kkt.Rd): the
# largest violation of the optimality conditions, relative to the data's
# scale.
kkt <- function(fit, lambda = fit$lambda) {
  if (!inherits(fit, "kelto")) {
    stop("'fit' must be a fit from kelto() or kelto_stats()", call. = FALSE)
  }
  lambda <- checkLambda(lambda)
  problem <- sortedProblem(fit$groups, fit$settings$W)
  nativeCertificate(fit$nodes, lambda, problem,
                    finiteScheme(problem, fit$settings))
}

# The largest relative violation anywhere on the path of a problem (see
# certifyPath in src/certificate): list(violation, level, node, checks).
certifyPath <- function(path, problem, settings) {
  nativeCertificate(path, NULL, problem, finiteScheme(problem, settings))
}
