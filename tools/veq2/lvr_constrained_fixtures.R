# Reference values of latent variable regression when a constraint makes two gammas equal: the
# data set lvr50 of lvr_fixtures.R with the effect of w1 on the intercept equal to its effect on
# the slope of x (G01 = G11), the random intercept regressed on the random slope. lme4::lmer (full
# ML) on the reduced design; delta-method standard errors as in lvr_fixtures.R.
# Run from the repository root:  Rscript tools/veq2/lvr_constrained_fixtures.R
# Writes tests/data/veq2/lvrcons_ref.txt.
suppressPackageStartupMessages({ library(lme4); library(numDeriv) })
d <- read.csv("tests/data/veq2/lvr50.csv")
J <- length(unique(d$unit))
lines <- character()
add <- function(key, v) lines <<- c(lines, paste(key, paste(sprintf("%.12g", v), collapse = " ")))
fit <- lmer(y ~ 1 + I(w1 + x * w1) + w2 + x + x:w2 + (1 + x | unit), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
# Estimated gammas: G00, G01 (= G11), G02, G10, G12.
g <- unname(fixef(fit))
Vg <- unname(as.matrix(vcov(fit)))
tt <- as.matrix(VarCorr(fit)[[1]])
s2 <- sigma(fit)^2
theta <- c(tt[1, 1], tt[2, 1], tt[2, 2])
info <- matrix(0, 4, 4)
for (j in unique(d$unit)) {
  Z <- cbind(1, d$x[d$unit == j])
  n <- nrow(Z)
  T <- matrix(c(theta[1], theta[2], theta[2], theta[3]), 2)
  Vi <- solve(Z %*% T %*% t(Z) + s2 * diag(n))
  dV <- list(Z[, 1] %o% Z[, 1], Z[, 1] %o% Z[, 2] + Z[, 2] %o% Z[, 1], Z[, 2] %o% Z[, 2], diag(n))
  for (a in 1:4) for (b in 1:4) info[a, b] <- info[a, b] + 0.5 * sum(diag(Vi %*% dV[[a]] %*% Vi %*% dV[[b]]))
}
Sigma <- solve(info)[1:3, 1:3]
# Intercept (outcome) and slope (predictor) by level-2 slot 1, w1, w2: both share the w1 gamma.
sO <- c(1, 2, 3); sP <- c(4, 2, 5)
gO <- g[sO]; gP <- g[sP]
Bf <- function(th) th[2] / th[3]
diffp <- function(th) Bf(th) * gP
B <- Bf(theta)
JB <- jacobian(Bf, theta)
JG <- jacobian(diffp, theta)
M2 <- matrix(0, 3, 5)
for (k in 1:3) M2[k, sP[k]] <- B
M1 <- -M2
for (k in 1:3) M1[k, sO[k]] <- M1[k, sO[k]] + 1
add("cons_B", B)
add("cons_seB", sqrt(JB %*% Sigma %*% t(JB)))
add("cons_varu", theta[1] - theta[2]^2 / theta[3])
add("cons_gammaO", gO)
add("cons_adj", gO - B * gP)
add("cons_seadj", sqrt(diag(JG %*% Sigma %*% t(JG) + M1 %*% Vg %*% t(M1))))
add("cons_diff", diffp(theta))
add("cons_sediff", sqrt(diag(JG %*% Sigma %*% t(JG) + M2 %*% Vg %*% t(M2))))
writeLines(lines, "tests/data/veq2/lvrcons_ref.txt")
