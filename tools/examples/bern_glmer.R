# Oracle of the README's Bernoulli example (tests/e2e/readme_example_test.cpp): the outcome
# pass = (y > 10) of the demo data of `gendemo 160 25 2026 <folder>`, made by the README's awk line
# into bern_l1.dat. Fits pass ~ x + w + (1 | g) by glmer with adaptive quadrature (nAGQ = 10) and
# the Laplace approximation (nAGQ = 1), and by glmmPQL with the level-1 variance fixed at 1.
# Run from the repository root:  Rscript tools/examples/bern_glmer.R /some/folder
suppressPackageStartupMessages({library(lme4); library(MASS); library(nlme)})
dir <- commandArgs(trailingOnly = TRUE)[1]
l1 <- read.fwf(file.path(dir, "bern_l1.dat"), widths = c(6, 10, 10, 10, 3), col.names = c("g", "y", "x", "z", "pass"))
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("g", "w"))
d <- merge(l1, l2, by = "g")
out <- file("tests/data/examples/bern_glmer.ref", "w")
fmt <- function(key, v) writeLines(paste(key, paste(sprintf("%.10g", v), collapse = " ")), out)
# gammas in the report's order: G00 (intercept), G01 (w), G10 (x)
ord <- c("(Intercept)", "w", "x")
ctl <- glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5))
m <- glmer(pass ~ x + w + (1 | g), data = d, family = binomial, nAGQ = 10, control = ctl)
fmt("agq_gamma", fixef(m)[ord])
fmt("agq_se", sqrt(diag(vcov(m)))[match(ord, names(fixef(m)))])
fmt("agq_tau", VarCorr(m)$g[1, 1])
fmt("agq_m2loglik", -2 * as.numeric(logLik(m)))
fmt("n", nrow(d))
m1 <- glmer(pass ~ x + w + (1 | g), data = d, family = binomial, nAGQ = 1, control = ctl)
fmt("laplace_gamma", fixef(m1)[ord])
fmt("laplace_tau", VarCorr(m1)$g[1, 1])
fmt("laplace_m2loglik", -2 * as.numeric(logLik(m1)))
p <- glmmPQL(pass ~ x + w, random = ~ 1 | g, data = d, family = binomial, verbose = FALSE,
             control = lmeControl(sigma = 1), niter = 100)
fmt("pql_gamma", fixef(p)[ord])
fmt("pql_tau", as.numeric(VarCorr(p)[1, 1]))
close(out)
