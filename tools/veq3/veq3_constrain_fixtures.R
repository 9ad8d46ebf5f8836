# Reference values of a three-level linear fit with equality constraints on the fixed effects and
# of general linear hypothesis tests about them.
# Data: tests/data/veq3/v3_rs.csv (made by tools/veq3/veq3_lmer_fixtures.R). The model as given
# to veq3: P0 = B00 + B01 W2, P1 = B10 + B11 W2 (both random at level 2), B00 = G000 + G001 Z3
# (random at level 3), B01 = G010, B10 = G100, B11 = G110, with the constraint sets
# {G001, G100} and {G010, G110} (codes 0,2,1,2,1). Equal gammas share one coefficient, so lmer
# fits the constrained model with summed predictors: Z3 + X and W2 + X:W2. Kept gammas: G000,
# G001, G010.
# Hypotheses (as the command file gives them, one weight per gamma of the model as specified;
# the weights of the dropped gammas are not used): 1 G001; 2 G001 and G010 jointly; 3 G001 - G010.
# Wald chi-squares from vcov() of the ML fit and from the CR0 sandwich (clubSandwich::vcovCR on
# nlme::lme, level-3 clusters).
# Run by hand from the repository root: Rscript tools/veq3/veq3_constrain_fixtures.R
# (writes tests/data/veq3/v3_con.ref)
suppressMessages({library(lme4); library(nlme); library(clubSandwich)})
out <- "tests/data/veq3"
d <- read.csv(file.path(out, "v3_rs.csv"))
d$s1 <- d$z3 + d$x
d$s2 <- d$w2 + d$x * d$w2
fit <- lmer(y ~ s1 + s2 + (1 + x | l2) + (1 | l3), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
vc <- VarCorr(fit)
Tp <- as.matrix(vc$l2); attributes(Tp) <- list(dim = dim(Tp))
Tb <- as.matrix(vc$l3); attributes(Tb) <- list(dim = dim(Tb))
g <- unname(fixef(fit))
V <- unname(as.matrix(vcov(fit)))
lfit <- lme(y ~ s1 + s2, random = list(l3 = ~1, l2 = ~1 + x), data = d, method = "ML",
            control = lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-10))
Vr <- unname(as.matrix(vcovCR(lfit, cluster = d$l3, type = "CR0")))
C <- list(cbind(c(0, 1, 0)), cbind(c(0, 1, 0), c(0, 0, 1)), cbind(c(0, 1, -1)))
wald <- function(C, V) { e <- t(C) %*% g; drop(t(e) %*% solve(t(C) %*% V %*% C) %*% e) }
vec <- function(tag, x) paste(tag, paste(formatC(as.numeric(x), digits = 12, format = "g"), collapse = " "))
writeLines(c(
  vec("gamma", g), vec("se", sqrt(diag(V))), vec("sigma2", sigma(fit)^2),
  vec("taupi", Tp), vec("taubeta", Tb), vec("deviance", -2 * as.numeric(logLik(fit))),
  vec("lme_gamma", fixef(lfit)), vec("cr0", Vr),
  vec("chi2", sapply(C, wald, V = V)), vec("chi2robust", sapply(C, wald, V = Vr)),
  vec("estimate", sapply(C, function(c) t(c) %*% g)[[3]])),
  file.path(out, "v3_con.ref"))
