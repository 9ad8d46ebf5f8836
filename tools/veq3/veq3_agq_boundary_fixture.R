# Reference values of a three-level Bernoulli fit with a random level-2 intercept and slope whose
# correlation is 1 at the maximum of the likelihood (simulated with a correlation of 1), and a
# random level-3 intercept: the nested marginal likelihood of veq3_nlref.R in the Cholesky
# factors of TauPi and TauBeta (T = L L', so that the factor reaches the boundary L22 = 0),
# maximised by optim (BFGS) and then by nlminb.
#
# Writes tests/data/veq3/agq_rs_bound.csv (columns l3,l2,y,m,x,w as the other quadrature
# fixtures; w is not in the model) and agq_rs_bound.ref: theta0 (packed TauPi, TauBeta, gammas),
# the engine's start, a point of correlation 1 - 5e-5 short of the maximum on its ridge, where
# the steps in the tau elements stop; thetamax and loglikmax, the maximum; lfactor, the packed
# factors at the maximum. N2 (environment) level-2 points per dimension, 36 unless given.
#
# Run from the repository root: Rscript tools/veq3/veq3_agq_boundary_fixture.R
options(mc.cores = as.integer(Sys.getenv("MC_CORES", "3")))
source("tools/veq3/veq3_nlref.R")
outdir <- "tests/data/veq3"

set.seed(7)
K <- 10; J <- 6; n <- 12
rows <- list(); j2 <- 0
for (k in 1:K) {
  u <- rnorm(1, 0, 0.5)
  for (j in 1:J) {
    j2 <- j2 + 1
    v <- rnorm(1); r0 <- 1.0 * v; r1 <- 0.8 * v
    x <- round(rnorm(n), 3)
    y <- rbinom(n, 1, plogis(-0.3 + u + r0 + (0.5 + r1) * x))
    rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = j2, y = y, m = 1, x = x, w = 0)
  }
}
dat <- do.call(rbind, rows)
write.csv(dat, file.path(outdir, "agq_rs_bound.csv"), row.names = FALSE, quote = FALSE)

n2 <- as.integer(Sys.getenv("N2", "36"))
f <- function(lam) marglik(lam, dat, "bern", TRUE, n2 = n2, n3 = 30, factors = TRUE)
th0 <- c(0.64, 0.38, 0.38^2 / 0.64 * (1 + 1e-4), 0.09, -0.01, 0.48)
# BFGS starts in the factors (packed TauPi = L L', TauBeta = Lb^2) from TauPi (0.5, 0.2, 0.3),
# TauBeta 0.3 and gammas (-0.3, 0.5).
lam0 <- c(sqrt(0.5), 0.2 / sqrt(0.5), sqrt(0.3 - 0.08), sqrt(0.3), -0.3, 0.5)
fit <- optim(lam0, f, method = "BFGS", control = list(fnscale = -1, reltol = 1e-14, maxit = 1000))
fit2 <- nlminb(fit$par, function(l) -f(l), control = list(rel.tol = 1e-14, eval.max = 3000, iter.max = 2000))
lam <- fit2$par
lmax <- -fit2$objective
more <- marglik(lam, dat, "bern", TRUE, n2 = round(1.4 * n2), n3 = 40, factors = TRUE)
cat("max", lmax, "with more points", more, "difference", lmax - more, "\n")
tau <- c(lam[1]^2, lam[1] * lam[2], lam[2]^2 + lam[3]^2, lam[4]^2)
cat("tau", tau, "corr", tau[2] / sqrt(tau[1] * tau[3]), "gamma", lam[5:6], "\n")
fmt <- function(v) paste(sprintf("%.15e", v), collapse = " ")
writeLines(c(
  "# veq3 adaptive quadrature reference, tools/veq3/veq3_agq_boundary_fixture.R: rs_bound bern, a correlation of 1",
  paste("theta0", fmt(th0)),
  paste("thetamax", fmt(c(tau, lam[5:6]))),
  paste("lfactor", fmt(lam)),
  paste("loglikmax", fmt(lmax))), file.path(outdir, "agq_rs_bound.ref"))
