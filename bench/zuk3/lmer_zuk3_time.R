# Data and lme4 peer of the ZUK3 benchmark (design "row by (column within clusters)").
#   gen R K CPK N dir: N records of R rows crossing K clusters of CPK columns each (columns nested
#                      in clusters, rows sorted); record predictor x, row predictor w, column
#                      predictor v, cluster predictor k; writes l1.dat, row.dat, col.dat, clus.dat
#                      in fixed columns and data.rds.
#   fit dir:           lmer(y ~ x + w + v + k + (1 | row) + (1 | col) + (1 | clus), REML = FALSE),
#                      timed (fit only).
suppressPackageStartupMessages(library(lme4))
a <- commandArgs(trailingOnly = TRUE)
if (a[1] == "gen") {
  R <- as.integer(a[2]); K <- as.integer(a[3]); P <- as.integer(a[4]); N <- as.integer(a[5]); dir <- a[6]
  C <- K * P
  set.seed(23)
  ri <- sort(c(1:R, sample(1:R, N - R, replace = TRUE)))
  ci <- sample(1:C, N, replace = TRUE); ci[sample(N, C)] <- 1:C
  kc <- (0:(C - 1)) %/% P + 1          # the cluster of each column
  ki <- kc[ci]
  w <- round(rnorm(R), 4); v <- round(runif(C, 0, 2), 4); k <- round(rnorm(K), 4)
  b0 <- rnorm(R, 0, 1); c0 <- rnorm(C, 0, 0.7); d0 <- rnorm(K, 0, 0.5)
  x <- round(rnorm(N), 4)
  y <- round(2 + 0.5 * x + 0.7 * w[ri] - 0.4 * v[ci] + 0.3 * k[ki] + b0[ri] + c0[ci] + d0[ki] + rnorm(N, 0, 1.2), 4)
  writeLines(sprintf("R%05dC%05dK%05d%10.4f%10.4f", ri, ci, ki, y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("R%05d%10.4f", 1:R, w), file.path(dir, "row.dat"))
  writeLines(sprintf("C%05dK%05d%10.4f", 1:C, kc, v), file.path(dir, "col.dat"))
  writeLines(sprintf("K%05d%10.4f", 1:K, k), file.path(dir, "clus.dat"))
  saveRDS(data.frame(row = factor(ri), col = factor(ci), clus = factor(ki), y = y, x = x, w = w[ri], v = v[ci],
                     k = k[ki]), file.path(dir, "data.rds"))
} else {
  d <- readRDS(file.path(a[2], "data.rds"))
  t <- system.time(m <- lmer(y ~ x + w + v + k + (1 | row) + (1 | col) + (1 | clus), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f\n", t[["elapsed"]]))
  cat(sprintf("lmer_fit_cpu_seconds %.2f\n", t[["user.self"]] + t[["sys.self"]]))
  cat(sprintf("lmer deviance %.6f\n", deviance(m)))
  cat(sprintf("lmer sigma2 %.7f\n", sigma(m)^2))
  vc <- VarCorr(m)
  cat(sprintf("lmer tau %.7f\n", vc$row[1, 1]))
  cat(sprintf("lmer delta1 %.7f\n", vc$col[1, 1]))
  cat(sprintf("lmer delta2 %.7f\n", vc$clus[1, 1]))
  cat(sprintf("lmer gamma %.7f\n", fixef(m)[c("(Intercept)", "k", "w", "v", "x")]))
}
