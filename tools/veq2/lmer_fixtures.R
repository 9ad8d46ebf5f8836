# Reference values of linear two-level fits from lme4::lmer, kept as fixtures so that the tests
# need no R. Run from the repository root:  Rscript tools/veq2/lmer_fixtures.R
# Writes, for each data set, tests/data/veq2/<name>.csv (the data) and tests/data/veq2/<name>_<method>.ref.
suppressPackageStartupMessages(library(lme4))
outdir <- "tests/data/veq2"

writeref <- function(fit, file) {
  tau <- as.matrix(VarCorr(fit)[[1]])
  attr(tau, "stddev") <- NULL
  attr(tau, "correlation") <- NULL
  lines <- c(
    paste("gamma", paste(sprintf("%.12g", fixef(fit)), collapse = " ")),
    paste("se", paste(sprintf("%.12g", sqrt(diag(as.matrix(vcov(fit))))), collapse = " ")),
    paste("tau", paste(sprintf("%.12g", tau[lower.tri(tau, diag = TRUE) & TRUE][order(
      row(tau)[lower.tri(tau, diag = TRUE)], col(tau)[lower.tri(tau, diag = TRUE)])]), collapse = " ")),
    paste("sigma2", sprintf("%.12g", sigma(fit)^2)),
    paste("deviance", sprintf("%.12g", if (isREML(fit)) REMLcrit(fit) else deviance(fit))),
    paste("vcov", paste(sprintf("%.12g", as.vector(as.matrix(vcov(fit)))), collapse = " "))
  )
  writeLines(lines, file.path(outdir, file))
}

fitboth <- function(formula, data, name) {
  for (reml in c(TRUE, FALSE)) {
    fit <- lmer(formula, data = data, REML = reml,
                control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5),
                                      check.conv.singular = "ignore"))
    writeref(fit, sprintf("%s_%s.ref", name, if (reml) "reml" else "ml"))
  }
}

# 1. Random intercept, one level-1 predictor; unbalanced units.
set.seed(20261216)
J <- 40
nj <- sample(3:15, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
x <- round(rnorm(length(unit)), 4)
u0 <- rnorm(J, sd = 0.8)
y <- round(1.5 + 0.7 * x + u0[unit] + rnorm(length(unit)), 4)
ri <- data.frame(unit = unit, y = y, x = x)
write.csv(ri, file.path(outdir, "em_ri.csv"), row.names = FALSE)
fitboth(y ~ x + (1 | unit), ri, "em_ri")

# 2. Random intercept and slope, a level-2 predictor on both, a fixed-only level-1 coefficient.
set.seed(7301)
J <- 60
nj <- sample(4:20, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
z <- round(runif(length(unit), -1, 1), 4)
u0 <- rnorm(J, sd = 1.0)
u1 <- 0.4 * u0 + rnorm(J, sd = 0.5)
y <- round(2 + 0.5 * w[unit] + (1.0 + 0.3 * w[unit] + u1[unit]) * x + 0.8 * z + u0[unit] + rnorm(length(unit), sd = 1.2), 4)
rs <- data.frame(unit = unit, y = y, x = x, z = z, w = w[unit])
write.csv(rs, file.path(outdir, "em_rs.csv"), row.names = FALSE)
fitboth(y ~ w + x + x:w + z + (1 + x | unit), rs, "em_rs")

# 3. lme4's sleepstudy: Reaction ~ Days + (Days | Subject).
ss <- data.frame(unit = as.integer(as.character(sleepstudy$Subject)), y = sleepstudy$Reaction,
                 x = sleepstudy$Days)
write.csv(ss, file.path(outdir, "em_sleep.csv"), row.names = FALSE)
fitboth(y ~ x + (1 + x | unit), ss, "em_sleep")

# 4. Three random coefficients (a 3 x 3 tau), unbalanced units.
set.seed(99)
J <- 80
nj <- sample(6:18, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
x1 <- round(rnorm(length(unit)), 4)
x2 <- round(rnorm(length(unit)), 4)
U <- matrix(rnorm(3 * J), J) %*% chol(matrix(c(1, 0.3, 0.2, 0.3, 0.6, -0.1, 0.2, -0.1, 0.4), 3))
y <- round(1 + U[unit, 1] + (0.5 + U[unit, 2]) * x1 + (-0.7 + U[unit, 3]) * x2 + rnorm(length(unit)), 4)
r3 <- data.frame(unit = unit, y = y, x1 = x1, x2 = x2)
write.csv(r3, file.path(outdir, "em_r3.csv"), row.names = FALSE)
fitboth(y ~ x1 + x2 + (1 + x1 + x2 | unit), r3, "em_r3")

# 5. The random-slope data with x centred around its unit mean and w around its grand mean over
#    the units (the centring that a command file can ask for).
rsc <- rs
rsc$x <- rsc$x - ave(rsc$x, rsc$unit)
rsc$w <- rsc$w - mean(tapply(rs$w, rs$unit, mean))
fitboth(y ~ w + x + x:w + z + (1 + x | unit), rsc, "em_rs_centred")
