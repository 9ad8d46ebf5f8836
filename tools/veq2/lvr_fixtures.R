# Reference values of latent variable regression: the random intercept regressed on the random
# slope of x, with two level-2 predictors, from lme4::lmer (full ML) fits; delta-method standard
# errors from numDeriv::jacobian of theta -> (B, Gamma*), with Sigma_theta the inverse expected
# information of (vech T, sigma2) computed densely here at the lmer estimates.
# Run from the repository root:  Rscript tools/veq2/lvr_fixtures.R
# Writes tests/data/veq2/lvr<J>.csv (J = 50, 200) and tests/data/veq2/lvr_ref.txt.
suppressPackageStartupMessages({ library(lme4); library(numDeriv) })
outdir <- "tests/data/veq2"
lines <- character()
add <- function(key, v) lines <<- c(lines, paste(key, paste(sprintf("%.12g", v), collapse = " ")))

one <- function(J, seed) {
  set.seed(seed)
  nj <- sample(6:14, J, replace = TRUE)
  unit <- rep(seq_len(J), nj)
  w1 <- round(rnorm(J), 4)
  w2 <- round(runif(J, -1, 1), 4)
  x <- round(rnorm(length(unit)), 4)
  u1 <- rnorm(J, sd = 0.5)
  u0 <- 0.8 * u1 + rnorm(J, sd = 0.6)
  y <- round(1 + 0.5 * w1[unit] - 0.3 * w2[unit] + (0.7 + 0.2 * w1[unit] + 0.1 * w2[unit] + u1[unit]) * x +
             u0[unit] + rnorm(length(unit)), 4)
  d <- data.frame(unit = unit, y = y, x = x, w1 = w1[unit], w2 = w2[unit])
  write.csv(d, file.path(outdir, sprintf("lvr%d.csv", J)), row.names = FALSE)
  fit <- lmer(y ~ w1 + w2 + x + x:w1 + x:w2 + (1 + x | unit), data = d, REML = FALSE,
              control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
  g <- unname(fixef(fit))
  Vg <- unname(as.matrix(vcov(fit)))
  tt <- as.matrix(VarCorr(fit)[[1]])
  s2 <- sigma(fit)^2
  theta <- c(tt[1, 1], tt[2, 1], tt[2, 2])
  # Expected information of (t00, t10, t11, sigma2).
  info <- matrix(0, 4, 4)
  for (j in seq_len(J)) {
    Z <- cbind(1, d$x[d$unit == j])
    n <- nrow(Z)
    T <- matrix(c(theta[1], theta[2], theta[2], theta[3]), 2)
    Vi <- solve(Z %*% T %*% t(Z) + s2 * diag(n))
    dV <- list(Z[, 1] %o% Z[, 1], Z[, 1] %o% Z[, 2] + Z[, 2] %o% Z[, 1], Z[, 2] %o% Z[, 2], diag(n))
    for (a in 1:4) for (b in 1:4) info[a, b] <- info[a, b] + 0.5 * sum(diag(Vi %*% dV[[a]] %*% Vi %*% dV[[b]]))
  }
  Sigma <- solve(info)[1:3, 1:3]
  # gamma order: G00 G01 G02 (intercept on 1, w1, w2), G10 G11 G12 (slope of x).
  gO <- g[1:3]; gP <- g[4:6]
  Bf <- function(th) th[2] / th[3]
  Gstar <- function(th) gO - Bf(th) * gP
  diffp <- function(th) Bf(th) * gP
  JB <- jacobian(Bf, theta)
  JG <- jacobian(diffp, theta)
  B <- Bf(theta)
  M1 <- cbind(diag(3), -B * diag(3))
  M2 <- cbind(matrix(0, 3, 3), B * diag(3))
  add(sprintf("lvr%d_B", J), B)
  add(sprintf("lvr%d_seB", J), sqrt(JB %*% Sigma %*% t(JB)))
  add(sprintf("lvr%d_varu", J), theta[1] - theta[2]^2 / theta[3])
  add(sprintf("lvr%d_gammaO", J), gO)
  add(sprintf("lvr%d_adj", J), Gstar(theta))
  add(sprintf("lvr%d_seadj", J), sqrt(diag(JG %*% Sigma %*% t(JG) + M1 %*% Vg %*% t(M1))))
  add(sprintf("lvr%d_diff", J), diffp(theta))
  add(sprintf("lvr%d_sediff", J), sqrt(diag(JG %*% Sigma %*% t(JG) + M2 %*% Vg %*% t(M2))))
}
one(50, 3501)
one(200, 3502)
writeLines(lines, file.path(outdir, "lvr_ref.txt"))
