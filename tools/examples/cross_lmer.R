# lme4 fit of the cross-classified example of zuk2: lmer(score ~ ses + w1 + z1 + (1 | row) +
# (1 | col), REML = FALSE) with ses centred on its grand mean, on examples/cross_*.dat (the
# build fixtures of tools/zuk2/make_build_fixtures.R). Records whose row or column is not in the
# row or column file are left out, as the MDM build leaves them. Run from the repository root:
#   Rscript tools/examples/cross_lmer.R
suppressPackageStartupMessages(library(lme4))
l1 <- read.fwf("examples/cross_l1.dat", widths = c(4, 4, 8, 8), col.names = c("row", "col", "score", "ses"), strip.white = TRUE)
r <- read.fwf("examples/cross_row.dat", widths = c(4, 8, 8), col.names = c("row", "w1", "w2"), strip.white = TRUE)
cc <- read.fwf("examples/cross_col.dat", widths = c(4, 8), col.names = c("col", "z1"), strip.white = TRUE)
d <- merge(merge(l1, r, by = "row"), cc, by = "col")
d$sesc <- d$ses - mean(d$ses)
m <- lmer(score ~ sesc + w1 + z1 + (1 | row) + (1 | col), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.1, rhoend = 1e-12)))
cat(sprintf("records %d\n", nrow(d)))
print(fixef(m), digits = 8)
print(VarCorr(m), comp = "Variance", digits = 8)
cat(sprintf("sigma2 %.6f\ndeviance %.6f\n", sigma(m)^2, deviance(m)))
