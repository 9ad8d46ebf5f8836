# Data and lme4 peer of the ZUK2 benchmark.
#   gen R C N dir: N records of R rows x C columns (rows sorted); record predictor x with a random
#                  slope over rows, row predictor w, column predictor z; writes l1.dat, row.dat,
#                  col.dat in fixed columns and data.rds.
#   fit dir:       lmer(y ~ x + w + z + (1 + x | row) + (1 | col), REML = FALSE), timed (fit only).
suppressPackageStartupMessages(library(lme4))
a <- commandArgs(trailingOnly = TRUE)
if (a[1] == "gen") {
  R <- as.integer(a[2]); C <- as.integer(a[3]); N <- as.integer(a[4]); dir <- a[5]
  set.seed(17)
  ri <- sort(c(1:R, sample(1:R, N - R, replace = TRUE)))
  ci <- sample(1:C, N, replace = TRUE); ci[sample(N, C)] <- 1:C
  w <- round(rnorm(R), 4); z <- round(runif(C, 0, 2), 4)
  b0 <- rnorm(R, 0, 1); b1 <- 0.3 * b0 + rnorm(R, 0, 0.5); c0 <- rnorm(C, 0, 0.8)
  x <- round(rnorm(N), 4)
  y <- round(2 + 0.5 * x + 0.7 * w[ri] - 0.4 * z[ci] + b0[ri] + b1[ri] * x + c0[ci] + rnorm(N, 0, 1.2), 4)
  writeLines(sprintf("%6d%6d%10.4f%10.4f", ri, ci, y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", 1:R, w), file.path(dir, "row.dat"))
  writeLines(sprintf("%6d%10.4f", 1:C, z), file.path(dir, "col.dat"))
  saveRDS(data.frame(row = factor(ri), col = factor(ci), y = y, x = x, w = w[ri], z = z[ci]), file.path(dir, "data.rds"))
} else {
  d <- readRDS(file.path(a[2], "data.rds"))
  t <- system.time(m <- lmer(y ~ x + w + z + (1 + x | row) + (1 | col), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f\n", t[["elapsed"]]))
  cat(sprintf("lmer deviance %.6f\n", deviance(m)))
  cat(sprintf("lmer sigma2 %.6f\n", sigma(m)^2))
  vc <- VarCorr(m)
  cat(sprintf("lmer taurows %.6f %.6f %.6f\n", vc$row[1, 1], vc$row[2, 1], vc$row[2, 2]))
  cat(sprintf("lmer taucols %.6f\n", vc$col[1, 1]))
  cat(sprintf("lmer gamma %.6f\n", fixef(m)[c(1, 3, 4, 2)]))
}
