# Linear fits whose maximum lies on the boundary (a variance of 0, tau at a correlation of 1 or
# -1), which EM approaches only in thousands of iterations: the fits must reach the maximum and
# stop converged within the examples' 1000 iterations. The references are the best of lme4 (tight
# bobyqa) and restarts of nlminb on lme4's deviance function (at some of these maxima bobyqa stops
# short). Run from the repository root:
#   Rscript tools/veq2/boundary_iteration_fixtures.R
# Writes tests/data/veq2/<name>.csv (g,y,x,w) with <name>.ref, and tests/data/veq3/<name>.csv
# (l3,l2,y,x,w,z: 30 schools of 4 classes of 6 pupils) with <name>.ref:
#   veq2/mlzero   y ~ x + w + (1 | g), ML: an intercept variance of 0
#   veq2/mlcorr   y ~ x + w + (x | g), ML: tau at a correlation of -1
#   veq2/remlcorr y ~ x + (x | g), REML: tau at a correlation of 1 (w is 0)
#   veq3/v3zero   y ~ x + w + z + (x | class) + (1 | school), ML: a school variance of 0
#   veq3/v3corr   the same, class tau at a correlation of 1
suppressPackageStartupMessages(library(lme4))
ctl <- lmerControl(optimizer = "bobyqa", check.conv.singular = "ignore",
                   optCtrl = list(maxfun = 1e6, rhobeg = 0.05, rhoend = 1e-12))
best <- function(formula, d, reml, starts) {
  fit <- lmer(formula, data = d, REML = reml, control = ctl)
  dev <- lmer(formula, data = d, REML = reml, devFunOnly = TRUE)
  b <- dev(getME(fit, "theta"))
  for (s in starts) {
    o <- nlminb(s, dev, lower = getME(fit, "lower"), control = list(rel.tol = 1e-15, eval.max = 1e5, iter.max = 1e5))
    b <- min(b, o$objective)
  }
  b
}
r4 <- function(v) round(v, 4)
two <- function(name, seed, sdint, sdslope, slope, reml, J = 80, n = 8, hasw = TRUE) {
  set.seed(seed)
  g <- rep(1:J, each = n); N <- J * n
  x <- rnorm(N); w <- rnorm(J)
  y <- 1 + 0.5 * w[g] + x + rnorm(J, sd = sdint)[g] + rnorm(J, sd = sdslope)[g] * x + rnorm(N)
  if (!hasw) w <- rep(0, J)
  d <- data.frame(g = g, y = r4(y), x = r4(x), w = r4(w)[g])
  write.csv(d, sprintf("tests/data/veq2/%s.csv", name), row.names = FALSE)
  f <- if (!slope) y ~ x + w + (1 | g) else if (hasw) y ~ x + w + (x | g) else y ~ x + (x | g)
  starts <- if (slope) list(c(1, 0, 1), c(0.01, -0.3, 0.3), c(0.3, 0.3, 0.01), c(0.1, -0.5, 0.01), c(0.05, 0.03, 0.01))
            else list(1, 0.01, 0.3)
  writeLines(paste("deviance", sprintf("%.6f", best(f, d, reml, starts))), sprintf("tests/data/veq2/%s.ref", name))
}
two("mlzero", 2, 0, 0, FALSE, FALSE)
two("mlcorr", 2, 0, 0.5, TRUE, FALSE)
# (300 units of 20 records, the slope's variance 0.03^2 next to the intercept's 0.05^2.)
remlcorr <- function(seed, J, n) {
  set.seed(seed)
  g <- rep(1:J, each = n); N <- J * n
  x <- r4(rnorm(N)); y <- r4(1 + x + rnorm(J, sd = 0.05)[g] + rnorm(J, sd = 0.03)[g] * x + rnorm(N))
  d <- data.frame(g = g, y = y, x = x, w = 0)
  write.csv(d, "tests/data/veq2/remlcorr.csv", row.names = FALSE)
  b <- best(y ~ x + (x | g), d, TRUE, list(c(0.05, 0.03, 0.01), c(0.1, 0, 0.1), c(0.02, 0.02, 1e-4)))
  writeLines(paste("deviance", sprintf("%.6f", b)), "tests/data/veq2/remlcorr.ref")
}
remlcorr(3, 300, 20)

three <- function(name, seed, sd2, sd3, sds) {
  set.seed(seed)
  K <- 30; Jk <- 4; n <- 6
  k <- rep(1:K, each = Jk * n); cl <- rep(1:(K * Jk), each = n); N <- K * Jk * n
  x <- rnorm(N); w <- rnorm(K * Jk); z <- rnorm(K)
  u2 <- rnorm(K * Jk, sd = sd2); u3 <- rnorm(K, sd = sd3); us <- rnorm(K * Jk, sd = sds)
  y <- 1 + x + 0.5 * w[cl] + 0.5 * z[k] + u2[cl] + us[cl] * x + u3[k] + rnorm(N)
  d <- data.frame(l3 = k, l2 = cl, y = r4(y), x = r4(x), w = r4(w)[cl], z = r4(z)[k])
  write.csv(d, sprintf("tests/data/veq3/%s.csv", name), row.names = FALSE)
  d$cls <- factor(d$l2); d$k <- factor(d$l3)
  b <- best(y ~ x + w + z + (x | cls) + (1 | k), d, FALSE,
            list(c(1, 0, 1, 1), c(0.01, -0.3, 0.3, 0.5), c(0.3, 0.3, 0.01, 0.5), c(0.5, 0, 0.3, 0.001), c(0.001, 0.2, 0.2, 0.5)))
  writeLines(paste("deviance", sprintf("%.6f", b)), sprintf("tests/data/veq3/%s.ref", name))
}
three("v3zero", 1, 0.6, 0, 0.4)
three("v3corr", 3, 0, 0.7, 0.4)
