# Linear fits whose maximum lies on the boundary (a random-slope variance of 0, tau at a
# correlation of -1) or whose outcome lies near 1e6, with lme4's maxima (tight bobyqa), kept as
# fixtures so that the tests need no R. Run from the repository root:
#   Rscript tools/veq2/boundary_stop_fixtures.R
# Writes tests/data/veq2/bslope<seed>.csv (g,y,x,w: 60 units of 15 records) with
# bslope<seed>.ref (REML and ML deviances and tau), tests/data/veq3/big6.csv (l3,l2,y,x:
# 12 x 5 x 15 records, y = 1e6 + 1e4 x a linear predictor) with big6.ref (ML), and
# tests/data/veq3/bslope3.csv (the same design, no slope variance) with bslope3.ref (ML).
suppressPackageStartupMessages(library(lme4))
ctl <- lmerControl(optimizer = "bobyqa", check.conv.singular = "ignore",
                   optCtrl = list(maxfun = 1e6, rhobeg = 0.05, rhoend = 1e-12))
tight <- function(formula, d, reml) {
  fit <- lmer(formula, data = d, REML = reml, control = ctl)
  update(fit, start = getME(fit, "theta"), control = ctl)
}
low <- function(m) { v <- c(); for (i in seq_len(nrow(m))) for (j in seq_len(i)) v <- c(v, m[i, j]); v }
taulow <- function(fit, g) { m <- as.matrix(VarCorr(fit)[[g]]); low(unclass(m)[, , drop = FALSE]) }

for (seed in c(1, 3)) {
  set.seed(seed)
  J <- 60; n <- 15
  g <- rep(1:J, each = n)
  x <- round(rnorm(J * n), 4)
  w <- round(rnorm(J), 4)
  u0 <- rnorm(J, sd = 0.8)
  y <- round(2 + 0.5 * x + 0.3 * w[g] + u0[g] + rnorm(J * n, sd = 1.5), 4)
  d <- data.frame(g = g, y = y, x = x, w = w[g])
  write.csv(d, sprintf("tests/data/veq2/bslope%d.csv", seed), row.names = FALSE)
  lines <- c()
  for (reml in c(TRUE, FALSE)) {
    fit <- tight(y ~ x + w + (1 + x | g), d, reml)
    key <- if (reml) "reml" else "ml"
    lines <- c(lines,
               paste(key, "deviance", sprintf("%.10g", if (reml) REMLcrit(fit) else deviance(fit))),
               paste(key, "tau", paste(sprintf("%.10g", taulow(fit, "g")), collapse = " ")))
  }
  writeLines(sub("^(reml|ml) (\\w+)", "\\1_\\2", lines), sprintf("tests/data/veq2/bslope%d.ref", seed))
}

threelevel <- function(seed, big) {
  set.seed(seed)
  K <- 12; J <- 5; n <- 15
  l3 <- rep(1:K, each = J * n); l2 <- rep(1:(K * J), each = n)
  x <- round(rnorm(K * J * n), 4)
  v3 <- rnorm(K, sd = 0.5); u0 <- rnorm(K * J, sd = 0.7)
  u1 <- if (big) rnorm(K * J, sd = 0.04) else rep(0, K * J)
  lp <- 0.5 + 0.3 * x + v3[l3] + u0[l2] + u1[l2] * x + rnorm(K * J * n, sd = if (big) 0.1 else 1.5)
  data.frame(l3 = l3, l2 = l2, y = if (big) round(1e6 + 1e4 * lp, 2) else round(lp, 4), x = x)
}
d <- threelevel(3, FALSE)
write.csv(d, "tests/data/veq3/bslope3.csv", row.names = FALSE)
fit <- tight(y ~ x + (1 | l3) + (1 + x | l2), d, FALSE)
writeLines(c(paste("deviance", sprintf("%.10g", deviance(fit))),
             paste("taupi", paste(sprintf("%.10g", taulow(fit, "l2")), collapse = " "))),
           "tests/data/veq3/bslope3.ref")

set.seed(1)
K <- 12; J <- 5; n <- 15
l3 <- rep(1:K, each = J * n); l2 <- rep(1:(K * J), each = n)
x <- round(rnorm(K * J * n), 4)
v3 <- rnorm(K, sd = 0.5); u0 <- rnorm(K * J, sd = 0.7); u1 <- rnorm(K * J, sd = 0.04)
lp <- 0.5 + 0.3 * x + v3[l3] + u0[l2] + u1[l2] * x + rnorm(K * J * n, sd = 0.1)
d <- data.frame(l3 = l3, l2 = l2, y = round(1e6 + 1e4 * lp, 2), x = x)
write.csv(d, "tests/data/veq3/big6.csv", row.names = FALSE)
fit <- tight(y ~ x + (1 | l3) + (1 + x | l2), d, FALSE)
writeLines(c(paste("deviance", sprintf("%.10g", deviance(fit))),
             paste("taupi", paste(sprintf("%.10g", taulow(fit, "l2")), collapse = " ")),
             paste("taubeta", sprintf("%.10g", as.numeric(VarCorr(fit)$l3)))),
           "tests/data/veq3/big6.ref")
