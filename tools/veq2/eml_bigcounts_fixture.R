# Poisson counts of several hundred (well above 170) for the EM-Laplace stage of veq2: 50
# groups of 6 records, log mu = 6 + 0.3 x + 0.2 w + u, u ~ N(0, 0.4^2). Writes
# tests/data/veq2/eml_bigcounts.csv and prints glmer's Laplace deviance on the scale of the
# listing's model fit (-2 logLik + N ln 2pi), which the e2e test holds the stage to.
#
# Run from the repository root: Rscript tools/veq2/eml_bigcounts_fixture.R
suppressPackageStartupMessages(library(lme4))
set.seed(170)
J <- 50; n <- 6
unit <- rep(1:J, each = n)
w <- round(rnorm(J), 4)[unit]
x <- round(rnorm(J * n), 4)
u <- rnorm(J, 0, 0.4)[unit]
y <- rpois(J * n, exp(6 + 0.3 * x + 0.2 * w + u))
d <- data.frame(unit = unit, y = y, x = x, w = w)
write.csv(d, "tests/data/veq2/eml_bigcounts.csv", row.names = FALSE)
m <- glmer(y ~ x + w + (1 | unit), family = poisson, data = d, nAGQ = 1)
cat(sprintf("range of y %d %d\n", min(y), max(y)))
cat(sprintf("glmer Laplace deviance + N ln 2pi: %.6f\n", -2 * as.numeric(logLik(m)) + nrow(d) * log(2 * pi)))
