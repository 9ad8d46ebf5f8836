# Reference values of the level-2 residual file's OL, FV and EC columns of models with a
# fixed-only level-1 slope, computed from the final gamma, kept as fixtures so that the tests
# need no R. Run from the repository root:  Rscript tools/veq2/resid_fixtures.R
#   OL_j = the unit's least-squares coefficients of the random terms after the fixed-only terms
#          are taken out at the final gamma, minus the random rows of W_j gamma;
#   FV_j = W_j gamma;  EC_j = FV_j plus the empirical Bayes residuals on the random terms;
#   PV_j = the unit's block of the inverse of the mixed model equations times sigma2 (the
#          posterior dispersion of its random effects with the fixed effects' uncertainty).
suppressPackageStartupMessages(library(lme4))
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")

# 1. Linear (lme4, REML): em_rs.csv, y ~ w + x + x:w + z + (1 + x | unit); z is fixed-only.
rs <- read.csv(file.path(outdir, "em_rs.csv"))
fit <- lmer(y ~ w + x + x:w + z + (1 + x | unit), data = rs, REML = TRUE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
g <- fixef(fit)[c("(Intercept)", "w", "x", "w:x", "z")]
re <- ranef(fit)$unit
units <- unique(rs$unit)
ol0 <- ol1 <- fv0 <- fv1 <- fv2 <- numeric(length(units))
for (i in seq_along(units)) {
  k <- rs$unit == units[i]
  wj <- rs$w[k][1]
  X <- cbind(1, rs$x[k])
  b <- solve(crossprod(X), crossprod(X, rs$y[k] - rs$z[k] * g[5]))
  fv0[i] <- g[1] + g[2] * wj
  fv1[i] <- g[3] + g[4] * wj
  fv2[i] <- g[5]
  ol0[i] <- b[1] - fv0[i]
  ol1[i] <- b[2] - fv1[i]
}
X <- getME(fit, "X"); Z <- getME(fit, "Z"); s2 <- sigma(fit)^2
G <- s2 * tcrossprod(getME(fit, "Lambda"))
Ci <- s2 * solve(rbind(cbind(crossprod(X), crossprod(X, Z)),
                       cbind(crossprod(Z, X), crossprod(Z) + s2 * solve(G))))
at <- ncol(X) + 2 * (seq_along(units) - 1)
pv00 <- Ci[cbind(at + 1, at + 1)]; pv10 <- Ci[cbind(at + 2, at + 1)]; pv11 <- Ci[cbind(at + 2, at + 2)]
writeLines(c(paste("ol0", fmt(ol0)), paste("ol1", fmt(ol1)),
             paste("fv0", fmt(fv0)), paste("fv1", fmt(fv1)), paste("fv2", fmt(fv2)),
             paste("ec0", fmt(fv0 + re[, 1])), paste("ec1", fmt(fv1 + re[, 2])),
             paste("pv00", fmt(pv00)), paste("pv10", fmt(pv10)), paste("pv11", fmt(pv11))),
           file.path(outdir, "resid_rs.ref"))

# 2. Binomial with trials (PQL, the fit of tools/veq2/pql_fixtures.R): pql_binom.csv, random
# intercept with w, fixed-only slope of x. The least-squares coefficients are those of the
# working outcome z weighted by w = n mu (1 - mu) at the converged linear predictor.
exprs <- parse("tools/veq2/pql_fixtures.R")
for (e in exprs)
  if (is.call(e) && identical(e[[1]], as.name("<-")) && is.call(e[[3]]) &&
      identical(e[[3]][[1]], as.name("function"))) eval(e)
binom <- read.csv(file.path(outdir, "pql_binom.csv"))
X <- cbind(1, binom$w, binom$x)
pf <- pql(binom, "binomial", X, matrix(1, nrow(binom), 1))
g <- as.numeric(pf$gamma)
mu <- plogis(pf$eta)
wt <- binom$n * mu * (1 - mu)
z <- pf$eta + (binom$y - binom$n * mu) / wt
units <- unique(binom$unit)
ol0 <- fv0 <- fv1 <- ec0 <- numeric(length(units))
for (i in seq_along(units)) {
  k <- binom$unit == units[i]
  fv0[i] <- g[1] + g[2] * binom$w[k][1]
  fv1[i] <- g[3]
  ol0[i] <- sum(wt[k] * (z[k] - binom$x[k] * g[3])) / sum(wt[k]) - fv0[i]
  u <- pf$eta[k][1] - sum(X[which(k)[1], ] * g)
  ec0[i] <- fv0[i] + u
}
writeLines(c(paste("gamma", fmt(g)), paste("ol0", fmt(ol0)), paste("fv0", fmt(fv0)),
             paste("fv1", fmt(fv1)), paste("ec0", fmt(ec0))),
           file.path(outdir, "resid_binom.ref"))
