# lme4 fit of the veqzuk example: lmer(y ~ x + x2 + w1 + z1 + (1 + x | unit) + (1 | row) +
# (1 | col), REML = FALSE) on examples/rowcol_*.dat (the files of tools/veqzuk/rowcolfit.R:
# level-1 records of units, each unit in one row-by-column cell). Run from the repository root:
#   Rscript tools/examples/rowcol_lmer.R
# Writes tests/data/examples/rowcol_lmer.ref.
suppressPackageStartupMessages(library(lme4))
l1 <- read.fwf("examples/rowcol_l1.dat", widths = c(4, 10, 10), col.names = c("unit", "y", "x"), strip.white = TRUE)
l2 <- read.fwf("examples/rowcol_l2.dat", widths = c(4, 4, 4, 10), col.names = c("unit", "row", "col", "x2"),
               strip.white = TRUE)
r <- read.fwf("examples/rowcol_row.dat", widths = c(4, 10), col.names = c("row", "w1"), strip.white = TRUE)
cc <- read.fwf("examples/rowcol_col.dat", widths = c(4, 10), col.names = c("col", "z1"), strip.white = TRUE)
d <- merge(merge(merge(l1, l2, by = "unit"), r, by = "row"), cc, by = "col")
m <- lmer(y ~ x + x2 + w1 + z1 + (1 + x | unit) + (1 | row) + (1 | col), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhoend = 1e-12)))
vc <- VarCorr(m)
num <- function(x) paste(formatC(x, digits = 10, format = "f"), collapse = " ")
# The fixed effects in the order of the report: intercept, w1, z1, x2, x.
fe <- fixef(m)[c("(Intercept)", "w1", "z1", "x2", "x")]
ref <- c(paste("records", nrow(d)),
         paste("gamma", num(fe)),
         paste("se", num(sqrt(diag(as.matrix(vcov(m))))[names(fe)])),
         paste("tau", num(c(vc$unit[1, 1], vc$unit[2, 1], vc$unit[2, 2]))),
         paste("omega", num(vc$row[1, 1])),
         paste("delta", num(vc$col[1, 1])),
         paste("sigma2", num(sigma(m)^2)),
         paste("deviance", num(deviance(m))))
writeLines(ref, "tests/data/examples/rowcol_lmer.ref")
writeLines(ref)
