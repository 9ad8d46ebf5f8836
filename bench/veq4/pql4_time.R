# VEQ4 PQL benchmark data and peer: "gen" writes four raw ASCII files of a four-level Bernoulli
# outcome (random intercepts at levels 2-4, a level-1 and a level-2 predictor); "fit" reads them
# and times MASS::glmmPQL(y ~ z + x, random = ~ 1 | id4/id3/id2) alone, then prints its estimates.
# usage: Rscript pql4_time.R gen L K J n folder | Rscript pql4_time.R fit folder
a <- commandArgs(TRUE)
if (a[1] == "gen") {
  L <- as.integer(a[2]); K <- as.integer(a[3]); J <- as.integer(a[4]); n <- as.integer(a[5]); out <- a[6]
  set.seed(4105)
  id4 <- sprintf("%6d", 1:L)
  k3 <- rep(seq_len(L * K), each = 1); l3of <- rep(1:L, each = K)
  j2 <- seq_len(L * K * J); k3of <- rep(seq_len(L * K), each = J)
  z <- round(rnorm(L * K * J), 4)
  rec2 <- rep(j2, each = n)
  x <- round(rnorm(length(rec2)), 4)
  eta <- -0.4 + 0.4 * z[rec2] + 0.8 * x + rnorm(L, 0, 0.7)[l3of[k3of[rec2]]] +
    rnorm(L * K, 0, 0.6)[k3of[rec2]] + rnorm(L * K * J, 0, 0.8)[rec2]
  y <- rbinom(length(eta), 1, plogis(eta))
  f6 <- function(v) sprintf("%6d", v)
  writeLines(sprintf("%6s%6s%6s%10.4f%10.4f", f6(l3of[k3of[rec2]]), f6(k3of[rec2]), f6(rec2), y, x), file.path(out, "l1.dat"))
  writeLines(sprintf("%6s%6s%6s%10.4f", f6(l3of[k3of[j2]]), f6(k3of[j2]), f6(j2), z), file.path(out, "l2.dat"))
  writeLines(sprintf("%6s%6s%10.4f", f6(l3of), f6(seq_len(L * K)), 0), file.path(out, "l3.dat"))
  writeLines(sprintf("%6s%10.4f", f6(1:L), 0), file.path(out, "l4.dat"))
} else {
  suppressMessages({library(MASS); library(nlme)})
  out <- a[2]
  d1 <- read.fwf(file.path(out, "l1.dat"), c(6, 6, 6, 10, 10), col.names = c("id4", "id3", "id2", "y", "x"))
  d2 <- read.fwf(file.path(out, "l2.dat"), c(6, 6, 6, 10), col.names = c("id4", "id3", "id2", "z"))
  d <- merge(d1, d2[, c("id2", "z")], by = "id2")
  d$id4 <- factor(d$id4); d$id3 <- factor(d$id3); d$id2 <- factor(d$id2)
  t <- system.time(f <- glmmPQL(y ~ z + x, random = ~ 1 | id4 / id3 / id2, family = binomial, data = d,
                                verbose = FALSE))
  cat(sprintf("glmmPQL_seconds %.2f\n", t[["elapsed"]]))
  print(fixef(f)); print(VarCorr(f))
}
