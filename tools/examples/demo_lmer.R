# lme4 fit of the README's worked example, the oracle of tests/e2e/readme_example_test.cpp:
# lmer(y ~ x + w + x:w + (x | g), REML = FALSE) on the raw files of `gendemo 160 25 2026 <folder>`.
# Run from the repository root after build/bin/gendemo 160 25 2026 /some/folder:
#   Rscript tools/examples/demo_lmer.R /some/folder
suppressPackageStartupMessages(library(lme4))
dir <- commandArgs(trailingOnly = TRUE)[1]
l1 <- read.fwf(file.path(dir, "demo_l1.dat"), widths = c(6, 10, 10, 10), col.names = c("g", "y", "x", "z"))
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("g", "w"))
d <- merge(l1, l2, by = "g")
m <- lmer(y ~ x + w + x:w + (x | g), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 1e-2, rhoend = 1e-10)))
fe <- fixef(m)
tau <- VarCorr(m)$g
se <- sqrt(diag(vcov(m)))
out <- file("tests/data/examples/demo_lmer.ref", "w")
fmt <- function(key, v) writeLines(paste(key, paste(sprintf("%.10g", v), collapse = " ")), out)
# gammas in the report's order: G00 (intercept), G01 (w), G10 (x), G11 (x:w)
ord <- c("(Intercept)", "w", "x", "x:w")
fmt("gamma", fe[ord])
fmt("se", se[ord])
fmt("tau", c(tau[1, 1], tau[1, 2], tau[2, 2]))
fmt("sigma2", sigma(m)^2)
fmt("deviance", deviance(m))
close(out)
