# Data and peer timing of bench/fit/catbench.sh: an ordinal outcome (3 categories) with a random
# intercept in J units of n records; ordinal::clmm (Laplace) timed on the same data.
# usage: Rscript cat_time.R gen|fit J n folder
a <- commandArgs(TRUE); J <- as.integer(a[2]); n <- as.integer(a[3]); dir <- a[4]
if (a[1] == "gen") {
  set.seed(7)
  id <- rep(1:J, each = n); w <- round(rnorm(J), 3); u <- rnorm(J, sd = 0.8); x <- round(rnorm(J * n), 3)
  lp <- 0.7 * x + 0.4 * w[id] + u[id]; v <- runif(J * n)
  y <- 1 + (v > plogis(-0.5 - lp)) + (v > plogis(1.0 - lp))
  writeLines(sprintf("%6d%10.4f%10.4f", id, y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", 1:J, w), file.path(dir, "l2.dat"))
} else {
  suppressMessages(library(ordinal))
  l1 <- read.fwf(file.path(dir, "l1.dat"), c(6, 10, 10)); l2 <- read.fwf(file.path(dir, "l2.dat"), c(6, 10))
  d <- data.frame(id = factor(l1[[1]]), y = factor(l1[[2]]), x = l1[[3]], w = l2[[2]][l1[[1]]])
  t <- system.time(m <- clmm(y ~ x + w + (1 | id), data = d))[["elapsed"]]
  cat(sprintf("clmm_seconds %.2f\n", t))
  cat("clmm as gammas: G00", m$alpha[1], "G01", -m$beta[2], "G10", -m$beta[1], "G20", diff(m$alpha),
      "tau", as.numeric(VarCorr(m)[[1]]), "\n")
}
