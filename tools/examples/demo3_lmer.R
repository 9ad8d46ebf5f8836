# lme4 fit of the three-level demo, the oracle of tests/e2e/veq3_demo_test.cpp:
# lmer(y ~ x + w + z + (x | class) + (1 | school), REML = FALSE) on the raw files of
# `gendemo3 40 5 12 2026 <folder>`. Run from the repository root after
# build/bin/gendemo3 40 5 12 2026 /some/folder:
#   Rscript tools/examples/demo3_lmer.R /some/folder
suppressPackageStartupMessages(library(lme4))
dir <- commandArgs(trailingOnly = TRUE)[1]
l1 <- read.fwf(file.path(dir, "demo3_l1.dat"), widths = c(6, 6, 10, 10), col.names = c("k", "c", "y", "x"))
l2 <- read.fwf(file.path(dir, "demo3_l2.dat"), widths = c(6, 6, 10), col.names = c("k", "c", "w"))
l3 <- read.fwf(file.path(dir, "demo3_l3.dat"), widths = c(6, 10), col.names = c("k", "z"))
d <- merge(merge(l1, l2, by = c("k", "c")), l3, by = "k")
d$cls <- interaction(d$k, d$c)
m <- lmer(y ~ x + w + z + (x | cls) + (1 | k), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.1, rhoend = 1e-12)))
fe <- fixef(m)
se <- sqrt(diag(vcov(m)))
vc <- VarCorr(m)
out <- file("tests/data/examples/demo3_lmer.ref", "w")
fmt <- function(key, v) writeLines(paste(key, paste(sprintf("%.10g", v), collapse = " ")), out)
# gammas in the report's order: G000 (intercept), G001 (z), G010 (w), G100 (x)
ord <- c("(Intercept)", "z", "w", "x")
fmt("gamma", fe[ord])
fmt("se", se[ord])
fmt("taupi", c(vc$cls[1, 1], vc$cls[1, 2], vc$cls[2, 2]))
fmt("taubeta", vc$k[1, 1])
fmt("sigma2", sigma(m)^2)
fmt("deviance", deviance(m))
close(out)
