# Data generation and glmer timings of bench/laplace/laplacebench.sh.
# usage: Rscript glmer_time.R gen|fit <units> <folder>
suppressPackageStartupMessages(library(lme4))
a <- commandArgs(TRUE); J <- as.integer(a[2]); dir <- a[3]
if (a[1] == "gen") {
  set.seed(4243)
  n <- sample(3:8, J, replace = TRUE); unit <- rep(seq_len(J), n)
  w <- round(rnorm(J), 4); x <- round(rnorm(sum(n)), 4)
  y <- rbinom(sum(n), 1, plogis(-0.4 + 0.5 * w[unit] + 0.8 * x + rnorm(J, 0, sqrt(0.9))[unit]))
  writeLines(sprintf("%6d%10.4f%10.4f", unit, y, x), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(J), w), file.path(dir, "l2.dat"))
  quit()
}
l1 <- read.fwf(file.path(dir, "l1.dat"), c(6, 10, 10), col.names = c("unit", "y", "x"))
l2 <- read.fwf(file.path(dir, "l2.dat"), c(6, 10), col.names = c("unit", "w"))
d <- merge(l1, l2, by = "unit")
for (q in c(1, 25)) {
  t <- system.time(g <- glmer(y ~ w + x + (1 | unit), data = d, family = binomial, nAGQ = q))[["user.self"]]
  cat(sprintf("glmer_nAGQ%d_cpu_seconds %.2f\n", q, t))
  cat(sprintf("glmer_nAGQ%d %s\n", q, paste(sprintf("%.5f", c(fixef(g), VarCorr(g)$unit[1])), collapse = " ")))
}
