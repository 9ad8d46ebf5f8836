# Data and peer timings of bench/fit/fit3bench.sh and pqlbench.sh.
# usage: Rscript peer_time.R gen3|fit3|genbern|fitbern <units> <records per unit> <folder>
a <- commandArgs(TRUE); J <- as.integer(a[2]); n <- as.integer(a[3]); dir <- a[4]
unit <- rep(seq_len(J), each = n)
if (a[1] == "gen3") {
  # Three random coefficients: intercept, x and z slopes, w on each.
  set.seed(4244)
  w <- round(rnorm(J), 4); x <- round(rnorm(J * n), 4); z <- round(rnorm(J * n), 4)
  L <- chol(matrix(c(1, .3, .2, .3, .5, .1, .2, .1, .4), 3))
  u <- matrix(rnorm(3 * J), J) %*% L
  y <- 10 + 2 * w[unit] + (1.5 + .5 * w[unit] + u[unit, 2]) * x + (-1 + .3 * w[unit] + u[unit, 3]) * z +
       u[unit, 1] + rnorm(J * n, 0, 2)
  writeLines(sprintf("%6d%10.4f%10.4f%10.4f", unit, y, x, z), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(J), w), file.path(dir, "l2.dat"))
  quit()
}
if (a[1] == "genbern") {
  set.seed(4245)
  w <- round(rnorm(J), 4); x <- round(rnorm(J * n), 4)
  u0 <- rnorm(J, 0, sqrt(.8)); u1 <- rnorm(J, 0, sqrt(.2))
  y <- rbinom(J * n, 1, plogis(-.4 + .5 * w[unit] + (.8 + u1[unit]) * x + u0[unit]))
  writeLines(sprintf("%6d%10.4f%10.4f", unit, y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(J), w), file.path(dir, "l2.dat"))
  quit()
}
read <- function(cols) {
  l1 <- read.fwf(file.path(dir, "l1.dat"), c(6, rep(10, length(cols))), col.names = c("unit", cols),
                 buffersize = 100000)
  l2 <- read.fwf(file.path(dir, "l2.dat"), c(6, 10), col.names = c("unit", "w"))
  merge(l1, l2, by = "unit")
}
if (a[1] == "fit3") {
  suppressPackageStartupMessages(library(lme4))
  d <- read(c("y", "x", "z"))
  t <- system.time(f <- lmer(y ~ w * x + w * z + (1 + x + z | unit), data = d, REML = TRUE))
  cat(sprintf("lmer_fit_seconds %.2f (cpu %.2f)\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]]))
  cat(sprintf("lmer_reml_deviance %.6f\n", REMLcrit(f)))
  cat(sprintf("lmer_gamma %s\n", paste(sprintf("%.6f", fixef(f)), collapse = " ")))
  vc <- as.matrix(VarCorr(f)$unit)
  cat(sprintf("lmer_tau %s\n", paste(sprintf("%.6f", vc[lower.tri(vc, TRUE)]), collapse = " ")))
  cat(sprintf("lmer_sigma2 %.6f\n", sigma(f)^2))
}
if (a[1] == "fitbern") {
  suppressPackageStartupMessages(library(MASS))
  d <- read(c("y", "x"))
  t <- system.time(f <- glmmPQL(y ~ w + x, random = ~ 1 + x | unit, family = binomial, data = d,
                                verbose = FALSE))
  cat(sprintf("glmmPQL_fit_seconds %.2f (cpu %.2f)\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]]))
  cat(sprintf("glmmPQL_gamma %s\n", paste(sprintf("%.6f", nlme::fixef(f)), collapse = " ")))
  vc <- nlme::getVarCov(f)
  cat(sprintf("glmmPQL_tau %s\n", paste(sprintf("%.6f", vc[lower.tri(vc, TRUE)]), collapse = " ")))
}
