# Reference values of the Laplace-6 engine of veq3: three-level Bernoulli models with random
# intercepts: lap6_small with small level-2 units and large variances, where the Laplace
# approximation is poor. Writes tests/data/veq3/<name>.csv and
# <name>.ref: the nested marginal log-likelihood
# (tools/veq3/veq3_nlref.R) at given parameters and its maximiser, and lme4::glmer(nAGQ = 1) with
# (1|l3) + (1|l3:l2): its Laplace log-likelihood at the same parameters (devFunOnly) and its
# estimates.
#
# Run from the repository root: Rscript tools/veq3/veq3_laplace6_fixtures.R
suppressPackageStartupMessages({
  library(lme4)
  library(numDeriv)
})
source("tools/veq3/veq3_nlref.R")
outdir <- "tests/data/veq3"

make6 <- function(name, seed, K, nmin, nmax, tp, tb) {
set.seed(seed)
rows <- list()
j <- 0
for (k in 1:K) {
  w <- round(rnorm(1), 3)
  u <- rnorm(1, 0, sqrt(tb))
  for (jj in 1:5) {
    j <- j + 1
    r <- rnorm(1, 0, sqrt(tp))
    n <- sample(nmin:nmax, 1)
    x <- round(rnorm(n), 3)
    y <- rbinom(n, 1, plogis(-0.2 + 0.6 * x + 0.3 * w + u + r))
    rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = j, y = y, m = 1, x = x, w = w)
  }
}
dat <- do.call(rbind, rows)
write.csv(dat, file.path(outdir, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)

th0 <- c(tp, tb, -0.2, 0.6, 0.3)
f <- function(th) marglik(th, dat, "bern", FALSE)
l0 <- f(th0)
stopifnot(abs(l0 - marglik(th0, dat, "bern", FALSE, n2 = 60, n3 = 90)) < 1e-9 * abs(l0))
opt <- optim(th0, f, method = "BFGS", control = list(fnscale = -1, reltol = 1e-14, maxit = 1000))
for (it in 1:3) opt$par <- opt$par - solve(hessian(f, opt$par), grad(f, opt$par))
opt$value <- f(opt$par)

form <- y ~ x + w + (1 | l3) + (1 | l3:l2)
dv <- glmer(form, data = dat, family = binomial, nAGQ = 1, devFunOnly = TRUE)
lglmer0 <- dv(c(sqrt(th0[1]), sqrt(th0[2]), th0[3:5])) / -2
fit <- glmer(form, data = dat, family = binomial, nAGQ = 1,
             control = glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
vc <- as.data.frame(VarCorr(fit))
glmerth <- c(vc$vcov[vc$grp == "l3:l2"], vc$vcov[vc$grp == "l3"], fixef(fit))

fmt <- function(v) paste(sprintf("%.15e", v), collapse = " ")
writeLines(c(
  paste("# veq3 Laplace-6 reference, tools/veq3/veq3_laplace6_fixtures.R: Bernoulli, random intercepts,", name),
  paste("theta0", fmt(th0)),
  paste("loglik0", fmt(l0)),
  paste("glmerloglik0", fmt(lglmer0)),
  paste("thetamax", fmt(opt$par)),
  paste("loglikmax", fmt(opt$value)),
  paste("glmertheta", fmt(glmerth))), file.path(outdir, paste0(name, ".ref")))
cat("reference", l0, "glmer Laplace", lglmer0, "\n")
cat("max", opt$par, "\nglmer", glmerth, "\n")
}

only <- commandArgs(TRUE)
if (length(only) == 0 || "lap6_small" %in% only) make6("lap6_small", 2716, 40, 2, 3, 2.0, 1.5)
