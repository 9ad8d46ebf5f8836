# Reference values of linear two-level fits on which EM is slow, from lme4::lmer with tight
# tolerances, kept as fixtures so that the tests need no R. Run from the repository root:
#   Rscript tools/veq2/lmer_slow_fixtures.R
# Writes tests/data/veq2/<name>.csv (the data) and tests/data/veq2/<name>_<reml|ml>.ref.
suppressPackageStartupMessages(library(lme4))
outdir <- "tests/data/veq2"

writeref <- function(fit, file) {
  tau <- as.matrix(VarCorr(fit)[[1]])
  attr(tau, "stddev") <- NULL
  attr(tau, "correlation") <- NULL
  low <- c()
  for (i in seq_len(nrow(tau))) for (j in seq_len(i)) low <- c(low, tau[i, j])
  lines <- c(
    paste("gamma", paste(sprintf("%.12g", fixef(fit)), collapse = " ")),
    paste("se", paste(sprintf("%.12g", sqrt(diag(as.matrix(vcov(fit))))), collapse = " ")),
    paste("tau", paste(sprintf("%.12g", low), collapse = " ")),
    paste("sigma2", sprintf("%.12g", sigma(fit)^2)),
    paste("deviance", sprintf("%.12g", if (isREML(fit)) REMLcrit(fit) else deviance(fit))),
    paste("singular", as.integer(isSingular(fit)))
  )
  writeLines(lines, file.path(outdir, file))
}

# Tight optimisation: bobyqa down to a trust radius of 1e-12, then the same from its end point.
tightfit <- function(formula, data, reml) {
  ctl <- lmerControl(optimizer = "bobyqa", check.conv.singular = "ignore",
                     optCtrl = list(maxfun = 1e6, rhobeg = 0.05, rhoend = 1e-12))
  fit <- lmer(formula, data = data, REML = reml, control = ctl)
  update(fit, start = getME(fit, "theta"), control = ctl)
}

fitboth <- function(formula, data, name) {
  for (reml in c(TRUE, FALSE)) {
    fit <- tightfit(formula, data, reml)
    writeref(fit, sprintf("%s_%s.ref", name, if (reml) "reml" else "ml"))
  }
}

# Random intercept and a random slope of a group-centred level-1 predictor x, two level-2
# predictors w1, w2 on both coefficients; about 150 units of about 40 records.
makedata <- function(seed, slopesd) {
  set.seed(seed)
  J <- 150
  nj <- sample(30:50, J, replace = TRUE)
  unit <- rep(seq_len(J), nj)
  w1 <- round(rnorm(J), 4)
  w2 <- round(rbinom(J, 1, 0.4) - 0.4, 4)
  x <- rnorm(length(unit), sd = 0.8)
  x <- round(x - ave(x, unit), 4)
  u0 <- rnorm(J, sd = 0.9)
  u1 <- 0.3 * u0 * slopesd + rnorm(J, sd = slopesd)
  y <- 10 + 0.6 * w1[unit] - 0.4 * w2[unit] +
    (2.0 + 0.15 * w1[unit] - 0.2 * w2[unit] + u1[unit]) * x + u0[unit] + rnorm(length(unit), sd = 2.5)
  data.frame(unit = unit, y = round(y, 4), x = x, w1 = w1[unit], w2 = w2[unit])
}
form <- y ~ w1 + w2 + x + x:w1 + x:w2 + (1 + x | unit)

# 1. A small slope variance beside its sampling variance: EM crawls.
slow <- makedata(20261217, 0.25)
write.csv(slow, file.path(outdir, "em_slow.csv"), row.names = FALSE)
fitboth(form, slow, "em_slow")

# 2. No slope variance at all: lme4's estimate lies on the boundary.
bnd <- makedata(4711, 0.0)
write.csv(bnd, file.path(outdir, "em_bound.csv"), row.names = FALSE)
fitboth(form, bnd, "em_bound")
