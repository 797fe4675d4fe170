# The flow check decides when a fused cluster comes apart: when the tension
# of a pair inside it reaches its bound lambda * w. Worked by hand on three
# groups, means (0, 0.3, 10), sizes 1, weights w12 = 0.5, w13 = 3, w23 = 1.
#
# Initial slopes 3.5, 0.5 and -4: groups 1 and 2 meet at 0.1 and move on
# together with slope 2. Inside the cluster the pair 1-2 must carry a rate of
# 1 (group 1 is pulled up by 3, group 2 by 1, against a common movement of
# 2), while its bound only grows at rate 0.5: its tension, -0.05 at 0.1,
# reaches 0.5 * lambda at 0.3. There group 1 goes up alone (slope 3 - 0.5)
# and group 2 goes on with slope 1 + 0.5. Group 1 meets group 3 at 10 / 6.5,
# their cluster moves down with slope -0.75, and group 2 joins it where the
# lines meet, at 4.7 / 2.25, at the overall mean.

run_flow_case <- function(p, lambdalist = numeric(0)) {
  opts <- list(weights = "personal", gamma = 0, W = p$W,
               lambdalist = lambdalist, verbose = TRUE, mxSplitSize = 3,
               epsilon = 1e-10)
  txt <- capture.output(
    r <- .Call("withSplit", p$m, rep(1, 3), p$n, opts, PACKAGE = "kelto"))
  list(r = r, txt = txt)
}

flow_case <- function(w12) {
  W <- matrix(0, 3, 3)
  W[1, 2] <- W[2, 1] <- w12
  W[1, 3] <- W[3, 1] <- 3
  W[2, 3] <- W[3, 2] <- 1
  list(m = c(0, 0.3, 10), n = c(1, 1, 1), W = W)
}

exact_beta <- function(l) {
  l1 <- 10 / 6.5
  l2 <- 4.7 / 2.25
  if (l <= 0.1) return(c(3.5 * l, 0.3 + 0.5 * l, 10 - 4 * l))
  if (l <= 0.3) return(c(0.35 + 2 * (l - 0.1), 0.35 + 2 * (l - 0.1), 10 - 4 * l))
  if (l <= l1) return(c(2.5 * l, 0.3 + 1.5 * l, 10 - 4 * l))
  top <- 2.5 * l1 - 0.75 * (l - l1)
  if (l <= l2) return(c(top, 0.3 + 1.5 * l, top))
  rep(10.3 / 3, 3)
}

test_that("a cluster splits where the tension inside it reaches its bound", {
  p <- flow_case(0.5)
  levels <- c(3, 2.05, 1.6, 1, 0.5, 0.3, 0.25, 0.2, 0.1, 0.05, 0)
  out <- run_flow_case(p, levels)
  r <- out$r
  txt <- out$txt
  expect_equal(sum(grepl("Splitting at 0.300000.", txt, fixed = TRUE)), 1)
  expect_true(any(grepl("New event scheduled at 0.300000.", txt, fixed = TRUE)))

  # The two parts start at the split level: group 1 above, group 2 below.
  parts <- r$res[abs(r$res$lambda - 0.3) < 1e-12, ]
  expect_equal(nrow(parts), 2)
  expect_equal(parts$slope[parts$class == 1], 2.5)
  expect_equal(parts$slope[parts$class == 2], 1.5)
  expect_equal(parts$beta, c(0.75, 0.75))

  # At a level where the path changes, the rows of every node that holds it
  # agree; take the last row of each group.
  for (l in levels) {
    rows <- r$pred[r$pred$lambda == l, ]
    b <- tapply(rows$beta, rows$class, function(x) x[length(x)])
    expect_equal(as.numeric(b[c("1", "2", "3")]), exact_beta(l),
                 tolerance = 1e-12, label = paste("coefficients at", l))
  }
})

test_that("a pair that can carry the pull never splits", {
  # With w12 = 1 the pair passes the rate of 1 within its bound at once.
  p <- flow_case(1)
  out <- run_flow_case(p)
  r <- out$r
  txt <- out$txt
  expect_true(any(grepl("Group will never split.", txt, fixed = TRUE)))
  expect_false(any(grepl("Splitting at", txt, fixed = TRUE)))
  # Leaves, the fused pair, the final cluster.
  expect_equal(nrow(r$res), 3 + 2 + 3)
})
