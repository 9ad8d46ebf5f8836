# The model-matrix columns of the lme4 formulas that are equivalent to the mixed models the front
# end draws in its display tests: the fixed-effect columns and, per grouping factor, the columns
# of its random effects. Run once; the output is stored as
# tests/data/wveq/display/mixed_columns.txt.
#   Rscript tools/wveq/mixed_columns.R > tests/data/wveq/display/mixed_columns.txt
suppressPackageStartupMessages(library(lme4))

set.seed(17)
n4 <- 4; n3 <- 3; n2 <- 3; n1 <- 5
d <- expand.grid(i = seq_len(n1), j = seq_len(n2), k = seq_len(n3), l = seq_len(n4))
# Globally unique unit IDs for each level, so that (1 | g2) means the level-2 units.
d$g4 <- factor(d$l)
d$g3 <- factor(paste(d$l, d$k))
d$g2 <- factor(paste(d$l, d$k, d$j))
unitvar <- function(g) rnorm(nlevels(g))[as.integer(g)]
d$L1V2 <- rnorm(nrow(d))
d$L1V3 <- rnorm(nrow(d))
d$L2V1 <- unitvar(d$g2)
d$L2V2 <- unitvar(d$g2)
d$L3V1 <- unitvar(d$g3)
d$L4V1 <- unitvar(d$g4)
d$L1V1 <- 1 + d$L1V2 + d$L2V1 + rnorm(nrow(d)) + unitvar(d$g2) + unitvar(d$g3) + unitvar(d$g4)

# The columns of the fixed part and of each grouping factor's random part, one line each; a
# column name lists its factors in the order the formula names them.
columns <- function(name, formula) {
  m <- lFormula(formula, data = d, control = lmerControl(check.nobs.vs.nlev = "ignore",
                check.nobs.vs.nRE = "ignore", check.nobs.vs.rankZ = "ignore"))
  cat("model", name, "\n")
  cat("fixed", colnames(m$X), "\n")
  cn <- m$reTrms$cnms
  for (g in sort(unique(names(cn)))) cat("random", g, unlist(cn[names(cn) == g]), "\n")
  cat("end\n")
}

# Two levels: L2V1 in the intercept's equation, L1V2 with L2V2 in its equation and a random slope.
columns("veq2", L1V1 ~ 1 + L2V1 + L1V2 + L1V2:L2V2 + (1 + L1V2 | g2))
# Three levels: L2V1 in the intercept's level-2 equation with a random slope at level 3, L3V1 in
# the level-3 equation of the intercept, L1V2 with a random slope at level 2.
columns("veq3", L1V1 ~ 1 + L3V1 + L2V1 + L1V2 + (1 + L1V2 | g2) + (1 + L2V1 | g3))
# Four levels: random intercepts at levels 2, 3 and 4, L2V1, L3V1 and L4V1 in the intercept's
# equations and L1V2 with a fixed slope.
columns("veq4", L1V1 ~ 1 + L4V1 + L3V1 + L2V1 + L1V2 + (1 | g2) + (1 | g3) + (1 | g4))
