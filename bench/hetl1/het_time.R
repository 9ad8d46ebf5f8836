# Data and peer timing of the heterogeneous level-1 variance benchmark.
#   Rscript het_time.R gen <units> <records per unit> <folder>: raw files l1.dat and l2.dat
#   Rscript het_time.R fit <units> <records per unit> <folder>: times nlme::lme with varExp
# Model: y = 1 + 0.5 w + 0.8 x + u0 + u1 x + r, var(r) = exp(0.1 + 0.9 c), c uniform on (-1, 1).
args <- commandArgs(trailingOnly = TRUE)
J <- as.integer(args[2]); n <- as.integer(args[3]); dir <- args[4]
if (args[1] == "gen") {
  set.seed(16016)
  unit <- rep(seq_len(J), each = n)
  N <- length(unit)
  x <- round(rnorm(N), 4); c1 <- round(runif(N, -1, 1), 4); w <- round(rnorm(J), 4)
  u0 <- rnorm(J, sd = 0.9); u1 <- 0.3 * u0 + rnorm(J, sd = 0.4)
  y <- round(1 + 0.5 * w[unit] + 0.8 * x + u0[unit] + u1[unit] * x + rnorm(N, sd = sqrt(exp(0.1 + 0.9 * c1))), 4)
  writeLines(sprintf("%6d%10.4f%10.4f%10.4f", unit, y, x, c1), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(J), w), file.path(dir, "l2.dat"))
} else {
  suppressPackageStartupMessages(library(nlme))
  l1 <- read.fwf(file.path(dir, "l1.dat"), widths = c(6, 10, 10, 10), col.names = c("unit", "y", "x", "c1"))
  l2 <- read.fwf(file.path(dir, "l2.dat"), widths = c(6, 10), col.names = c("unit", "w"))
  d <- merge(l1, l2, by = "unit", sort = FALSE)
  t <- system.time(fit <- lme(y ~ w + x, random = ~ x | unit, data = d, method = "ML",
                              weights = varExp(form = ~ c1)))
  delta <- as.numeric(coef(fit$modelStruct$varStruct, unconstrained = FALSE))
  cat(sprintf("nlme_fit_seconds %.2f (cpu %.2f)\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]]))
  cat("nlme_alpha", sprintf("%.5f", c(log(fit$sigma^2), 2 * delta)), "\n")
  cat("nlme_gamma", sprintf("%.6f", fixef(fit)), "\n")
}
