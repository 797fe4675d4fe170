# Arguments that cannot be computed are refused in words that name them;
# arguments that are ignored are said to be.

test_that("argument errors of the R functions carry a class", {
  d <- small_data()
  cases <- list(
    list(quote(kelto(d$y, as.list(d$g))), "'group'.*interaction"),
    list(quote(kelto(d$y, d$g, weights = rep(1, nrow(d)))),
         "observation weights"),
    list(quote(kelto(y ~ g, data = d, distances = "cm")), "'distances'"),
    list(quote(kelto(y ~ g, data = d, weights = "gaussian", split = TRUE,
                     epsilon = 1e-17)), "'epsilon'.*at least"),
    list(quote(kelto_stats(c(1, 2), c(1, 1), gamma = NA,
                           weights = "laplace")), "'gamma'"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "kelto_argument_error",
                 info = deparse(case[[1]]))
  }
})

test_that("ignored arguments and lost weights are warned about", {
  d <- small_data()
  cases <- list(
    list(quote(kelto(y ~ g, data = d, W = diag(3))), "'W'"),
    list(quote(kelto(y ~ g, data = d, gamma = 3)), "'gamma'"),
    list(quote(kelto(y ~ g, data = d, split = FALSE, epsilon = 1e-8)),
         "'epsilon'.*ignored"),
    list(quote(kelto(mpg ~ hp, data = mtcars)), "numeric with 22"),
    list(quote(kelto_stats(c(0, 1, 40), c(1, 1, 1), weights = "gaussian",
                           gamma = 5, distances = "raw")), "underflow"))
  for (case in cases) {
    expect_warning(eval(case[[1]]), case[[2]],
                   class = "kelto_argument_warning", info = deparse(case[[1]]))
  }
})

test_that("gamma is on the scale of the spread of the means by default", {
  # The same data in other units give the same path, levels scaled with
  # the units; on the raw scale gamma is taken as given.
  m <- c(1, 1.4, 3, 3.2, 7)
  n <- c(5, 4, 6, 2, 3)
  for (scheme in c("laplace", "gaussian", "adaptive")) {
    a <- kelto_stats(m, n, weights = scheme, gamma = 2)
    b <- kelto_stats(1000 * m, n, weights = scheme, gamma = 2)
    expect_equal(b$lambda, 1000 * a$lambda, tolerance = 1e-10)
    expect_equal(coef(b, b$lambda), 1000 * coef(a, a$lambda),
                 tolerance = 1e-10, ignore_attr = TRUE)
    unit <- sd(m)
    raw <- kelto_stats(m, n, weights = scheme, distances = "raw",
                       gamma = switch(scheme, laplace = 2 / unit,
                                      gaussian = 2 / unit^2, adaptive = 2))
    factor <- if (scheme == "adaptive") unit^2 else 1
    expect_equal(raw$lambda, a$lambda * factor, tolerance = 1e-10,
                 label = scheme)
  }
})

test_that("an interaction a:b groups by the combinations", {
  d <- data.frame(y = c(1, 2, 3, 4, 5, 6, 7, 8),
                  a = rep(c("p", "q"), each = 4),
                  b = rep(c("u", "v"), times = 4))
  fit <- kelto(y ~ a:b, data = d)
  expect_identical(fit$groups$label, c("p:u", "p:v", "q:u", "q:v"))
  same <- kelto(y ~ interaction(a, b, sep = ":", lex.order = TRUE), data = d)
  expect_identical(coef(fit, c(0, 1)), coef(same, c(0, 1)))
})

test_that("the entries refuse values that are no numbers, naming them", {
  opts <- ns_opts(weights = "laplace", lambdalist = c(1, 0))
  W2 <- matrix(c(0, 1, 1, 0), 2)
  cases <- list(
    list(quote(ns_fit(c(1, NA), c(1, 1), opts)), "means: value 2"),
    list(quote(ns_fit(c(1, 2), c(1, -1), opts)), "sizes: size 2"),
    list(quote(ns_fit(c(1, 2), c(1, NA), opts)), "sizes: size 2"),
    list(quote(ns_fit(c(1, 2), c(1, 1), ns_opts(weights = "laplace",
                                                 gamma = NaN))), "gamma"),
    list(quote(ns_fit(c(1, 2), c(1, 1),
                      ns_opts(lambdalist = c(1, NA)))), "lambdalist: value 2"),
    list(quote(ns_fit(c(1, 2), c(1, 1), ns_opts(weights = "personal",
                                                 W = -W2))), "W: entry \\[2, 1\\]"),
    list(quote(ns_fit(c(1, 2), c(1, 1), ns_opts(weights = "welch"),
                      variances = c(1, Inf))), "variances: variance 2"),
    list(quote(with_split(c(1, 2), c(1, 1), c(1, -2), ws_opts(2))),
         "sizes: size 2"),
    list(quote(suppressWarnings(ns_cv(c(1, 2), c(1, 1), c(1, 2), c(1, 1e300),
                                      ns_opts(lambdalist = c(0, 1))))),
         "test sizes: size 2"),
    list(quote(split_cv(c(1, 2), c(1, 1), c(1, 1), c(1, NA), c(1, 1),
                        ws_opts(2, lambdalist = c(0, 1)))), "test means: mean 2"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "kelto_input_error",
                 info = deparse(case[[1]]))
  }
})

test_that("newdata is read through the grouping of the formula", {
  fit <- kelto(count ~ spray, data = InsectSprays)
  expect_error(predict(fit, newdata = data.frame(x = 1)),
               "grouping variable 'spray'")
  d <- data.frame(y = 1:8, a = rep(c("p", "q"), each = 4),
                  b = rep(c("u", "v"), 4))
  for (f in list(y ~ a:b, y ~ interaction(a, b))) {
    fit <- kelto(f, data = d)
    expect_identical(unname(predict(fit, data.frame(a = "q", b = "u"), 0)),
                     matrix(6))
  }
})
