# Data and lme4 peer of the ZUK3 benchmark of the design "(row by column) within clusters".
#   gen K RK CK N dir: N records in K clusters of RK rows and CK columns each (rows sorted); every
#                      record lies in a column of its row's cluster; record predictor x, row w,
#                      column v, cluster z; writes l1.dat, row.dat, col.dat, clus.dat in fixed
#                      columns and data.rds.
#   fit dir:           lmer(y ~ x + w + v + z + (1|clus) + (1|row) + (1|col), REML = FALSE),
#                      timed (fit only).
suppressPackageStartupMessages(library(lme4))
a <- commandArgs(trailingOnly = TRUE)
if (a[1] == "gen") {
  K <- as.integer(a[2]); RK <- as.integer(a[3]); CK <- as.integer(a[4]); N <- as.integer(a[5]); dir <- a[6]
  set.seed(47)
  R <- K * RK; C <- K * CK
  ri <- sort(c(1:R, sample(1:R, N - R, replace = TRUE)))
  ki <- (ri - 1) %/% RK + 1
  ci <- (ki - 1) * CK + sample(1:CK, N, replace = TRUE)
  ci[match(1:C, ci, nomatch = 0) == 0] <- NA
  miss <- setdiff(1:C, ci)
  # Every column gets a record: a record of a row of its cluster takes it.
  for (c in miss) { k <- (c - 1) %/% CK + 1; i <- sample(which(ki == k), 1); ci[i] <- c }
  w <- round(rnorm(R), 4); v <- round(runif(C, 0, 2), 4); z <- round(rnorm(K), 4)
  b0 <- rnorm(R, 0, 0.9); c0 <- rnorm(C, 0, 0.6); s0 <- rnorm(K, 0, 0.8)
  x <- round(rnorm(N), 4)
  y <- round(2 + 0.5 * x + 0.7 * w[ri] - 0.4 * v[ci] + 0.3 * z[ki] + b0[ri] + c0[ci] + s0[ki] + rnorm(N, 0, 1.2), 4)
  id <- function(p, i) sprintf("%s%05d", p, i)
  writeLines(sprintf("%-6s%-6s%-6s%10.4f%10.4f", id("R", ri), id("C", ci), id("S", ki), y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("%-6s%10.4f", id("R", 1:R), w), file.path(dir, "row.dat"))
  writeLines(sprintf("%-6s%-6s%10.4f", id("C", 1:C), id("S", (1:C - 1) %/% CK + 1), v), file.path(dir, "col.dat"))
  writeLines(sprintf("%-6s%10.4f", id("S", 1:K), z), file.path(dir, "clus.dat"))
  saveRDS(data.frame(row = factor(ri), col = factor(ci), clus = factor(ki), y = y, x = x, w = w[ri], v = v[ci], z = z[ki]),
          file.path(dir, "data.rds"))
} else {
  d <- readRDS(file.path(a[2], "data.rds"))
  t <- system.time(m <- lmer(y ~ x + w + v + z + (1 | clus) + (1 | row) + (1 | col), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f\n", t[["elapsed"]]))
  cat(sprintf("lmer deviance %.6f\n", deviance(m)))
  cat(sprintf("lmer sigma2 %.7f\n", sigma(m)^2))
  vc <- VarCorr(m)
  cat(sprintf("lmer tau %.7f delta1 %.7f delta2 %.7f\n", vc$row[1, 1], vc$col[1, 1], vc$clus[1, 1]))
  cat(sprintf("lmer gamma %.7f\n", fixef(m)))
}
