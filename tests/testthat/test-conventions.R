# What a reviewer checks of the package as a whole.

test_that("library(kelto) prints nothing and masks nothing", {
  code <- paste("library(kelto)",
                "masked <- conflicts(detail = TRUE)[['package:kelto']]",
                "if (length(masked)) cat('masks', masked)", sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
                 stderr = TRUE)
  expect_identical(out, character(0))
})

test_that("citation() reads the package's citation", {
  cite <- citation("kelto")
  expect_s3_class(cite, "citation")
  expect_identical(cite$title,
                   "{kelto}: Exact Solution Paths of Pairwise Fused One-Way {ANOVA}")
})
