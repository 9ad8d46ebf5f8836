# The peer of the three-level quadrature benchmark: lme4::glmer with the Laplace approximation
# (nAGQ = 1, the only choice for nested random effects) on the same data, timed as a whole.
# usage: Rscript agq3_glmer.R <data.csv>
suppressPackageStartupMessages(library(lme4))
d <- read.csv(commandArgs(TRUE)[1])
t <- system.time(f <- glmer(y ~ x + w + (1 | l3) + (1 | l3:l2), data = d, family = binomial, nAGQ = 1))
vc <- as.data.frame(VarCorr(f))
cat(sprintf("glmer nAGQ=1: %.2f s  tau(pi) %.5f  tau(beta) %.5f  gamma %s  loglik %.4f\n", t[["elapsed"]],
            vc$vcov[vc$grp == "l3:l2"], vc$vcov[vc$grp == "l3"], paste(sprintf("%.5f", fixef(f)), collapse = " "),
            as.numeric(logLik(f))))
