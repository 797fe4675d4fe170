# Random data (1 to 40 groups of 1 to 5 observations, values from 1e-150 to
# 1e150, ties, NA) and random valid and invalid arguments of the exported
# functions (helper-fuzz.R): every call gives a sound result or an error of
# kelto's class, and warns only with kelto's class. bench/fuzz.R runs the
# same cases by the ten thousand.

test_that("random calls give sound results or classed errors", {
  outcomes <- fuzz_outcomes(seq_len(300L))
  expect_identical(outcomes[!(outcomes %in% c("ok", "refused"))],
                   character(0))
  # both kinds of answer are met
  expect_gt(mean(outcomes == "ok"), 0.3)
  expect_gt(mean(outcomes == "refused"), 0.1)
})
