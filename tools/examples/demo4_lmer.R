# lme4 fit of the four-level demo: lmer(y ~ x + w + z + v + (x | class) + (1 | school) +
# (1 | district), REML = FALSE) on the raw files of `gendemo4 30 6 5 12 2026 <folder>`. Run from
# the repository root after build/bin/gendemo4 30 6 5 12 2026 /some/folder:
#   Rscript tools/examples/demo4_lmer.R /some/folder
suppressPackageStartupMessages(library(lme4))
dir <- commandArgs(trailingOnly = TRUE)[1]
l1 <- read.fwf(file.path(dir, "demo4_l1.dat"), widths = c(6, 6, 6, 10, 10), col.names = c("d", "k", "c", "y", "x"))
l2 <- read.fwf(file.path(dir, "demo4_l2.dat"), widths = c(6, 6, 6, 10), col.names = c("d", "k", "c", "w"))
l3 <- read.fwf(file.path(dir, "demo4_l3.dat"), widths = c(6, 6, 10), col.names = c("d", "k", "z"))
l4 <- read.fwf(file.path(dir, "demo4_l4.dat"), widths = c(6, 10), col.names = c("d", "v"))
d <- merge(merge(merge(l1, l2, by = c("d", "k", "c")), l3, by = c("d", "k")), l4, by = "d")
d$cls <- interaction(d$d, d$k, d$c)
d$sch <- interaction(d$d, d$k)
m <- lmer(y ~ x + w + z + v + (x | cls) + (1 | sch) + (1 | d), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.1, rhoend = 1e-12)))
print(fixef(m), digits = 8)
print(VarCorr(m), comp = "Variance", digits = 8)
cat(sprintf("sigma2 %.6f\ndeviance %.6f\n", sigma(m)^2, deviance(m)))
