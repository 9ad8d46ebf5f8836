# Data and lme4 peer of the VEQZUK benchmark.
#   gen U R C N dir: N records in U units (N/U each), each unit in one of R rows and one of C
#                    columns; record predictor x with a random slope over units, unit predictor
#                    w; writes l1.dat, l2.dat, row.dat, col.dat in fixed columns and data.rds.
#   fit dir:         lmer(y ~ x + w + (1 + x | unit) + (1 | row) + (1 | col), REML = FALSE),
#                    timed (fit only).
suppressPackageStartupMessages(library(lme4))
report <- function(m) {
  # veqzuk's likelihood carries -(N/2) ln(6.2831852) in place of -(N/2) ln(2 pi).
  cat(sprintf("lmer deviance %.6f (veqzuk constant: %.6f)\n", deviance(m),
              deviance(m) + nobs(m) * (log(6.2831852) - log(2 * pi))))
  cat(sprintf("lmer sigma2 %.6f\n", sigma(m)^2))
  vc <- VarCorr(m)
  cat(sprintf("lmer tau %.6f %.6f %.6f\n", vc$unit[1, 1], vc$unit[2, 1], vc$unit[2, 2]))
  cat(sprintf("lmer omega %.6f delta %.6f\n", vc$row[1, 1], vc$col[1, 1]))
  cat(sprintf("lmer gamma %.6f\n", fixef(m)[c(1, 3, 2)]))
}
a <- commandArgs(trailingOnly = TRUE)
if (a[1] == "gen") {
  U <- as.integer(a[2]); R <- as.integer(a[3]); C <- as.integer(a[4]); N <- as.integer(a[5]); dir <- a[6]
  set.seed(4949)
  ur <- sample(c(1:R, sample(1:R, U - R, replace = TRUE)))
  uc <- sample(c(1:C, sample(1:C, U - C, replace = TRUE)))
  if (isTRUE(a[7] == "chain")) {
    # Each row's units in two neighbouring columns: the column system stays a band.
    ur <- ((seq_len(U) - 1) * R) %/% U + 1
    uc <- (ur - 1 + (seq_len(U) %% 2)) %% C + 1
  }
  w <- round(rnorm(U), 4)
  u0 <- rnorm(U, 0, 1); u1 <- 0.3 * u0 + rnorm(U, 0, 0.5); b <- rnorm(R, 0, 0.7); cc <- rnorm(C, 0, 0.6)
  ui <- rep(1:U, each = N %/% U)
  x <- round(rnorm(length(ui)), 4)
  y <- round(2 + 0.5 * x + 0.4 * w[ui] + u0[ui] + u1[ui] * x + b[ur[ui]] + cc[uc[ui]] + rnorm(length(ui), 0, 1.1), 4)
  writeLines(sprintf("%6d%10.4f%10.4f", ui, y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%6d%6d%10.4f", 1:U, ur, uc, w), file.path(dir, "l2.dat"))
  writeLines(sprintf("%6d%10.4f", 1:R, round(rnorm(R), 4)), file.path(dir, "row.dat"))
  writeLines(sprintf("%6d%10.4f", 1:C, round(rnorm(C), 4)), file.path(dir, "col.dat"))
  saveRDS(data.frame(unit = factor(ui), row = factor(ur[ui]), col = factor(uc[ui]), y = y, x = x, w = w[ui]),
          file.path(dir, "data.rds"))
} else {
  d <- readRDS(file.path(a[2], "data.rds"))
  t <- system.time(m <- lmer(y ~ x + w + (1 + x | unit) + (1 | row) + (1 | col), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f\n", t[["elapsed"]]))
  report(m)
  # lmer stops short on these data (max|grad| about 0.004): the same fit carried on from its end
  # with tight tolerances gives the maximum the estimates are compared with (not timed).
  m <- update(m, start = getME(m, "theta"),
              control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
  cat("refined:\n")
  report(m)
}
