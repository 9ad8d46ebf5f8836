# Reference values of the three-level linear fits: lme4::lmer(REML = FALSE) on simulated data
# and on nlme::Oxide, least squares by lm() with sandwich::vcovCL (HC0, level-3 clusters), the
# CR0 sandwich of the ML fit by clubSandwich::vcovCR on nlme::lme, and the inverse expected
# information of (packed tau(pi), packed tau(beta), sigma2) from dense V_k.
# Run by hand: Rscript tools/veq3/veq3_lmer_fixtures.R  (writes tests/data/veq3/*)
suppressMessages({library(lme4); library(nlme); library(sandwich); library(clubSandwich)})
out <- "tests/data/veq3"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

simulate <- function(seed, K, J, n, tpi, tbeta, s2, slope) {
  set.seed(seed)
  rows <- list()
  for (k in 1:K) {
    z3 <- rnorm(1)
    u <- MASS::mvrnorm(1, rep(0, nrow(tbeta)), tbeta)
    for (j in 1:J) {
      w2 <- rnorm(1)
      r <- MASS::mvrnorm(1, rep(0, nrow(tpi)), tpi)
      x <- rnorm(n)
      b0 <- 1 + 0.5 * w2 + 0.8 * z3 + u[1]
      b1 <- if (slope) 0.7 - 0.3 * w2 + (if (length(u) > 1) u[2] else 0) else 0.7
      e <- rnorm(n, 0, sqrt(s2))
      y <- b0 + r[1] + (b1 + (if (length(r) > 1) r[2] else 0)) * x + e
      rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = (k - 1) * J + j, y = round(y, 4),
                                             x = round(x, 4), w2 = round(w2, 4), z3 = round(z3, 4))
    }
  }
  do.call(rbind, rows)
}

# Dense expected information of theta = (vech tau(pi), vech tau(beta), sigma2): per level-3 unit
# V_k = s2 I + Z T_b Z' + blockdiag(X_j T_p X_j'), I_ab = 0.5 sum_k tr(Vi dV_a Vi dV_b).
expinfo <- function(d, Xcols, Zcols, Tp, Tb, s2, Ffix, gam) {
  P <- nrow(Tp); Q <- nrow(Tb)
  pk <- function(n) { r <- list(); for (i in 1:n) for (j in 1:i) r[[length(r) + 1]] <- c(i, j); r }
  pp <- pk(P); pb <- pk(Q); R <- length(pp) + length(pb) + 1
  I <- matrix(0, R, R); outer <- matrix(0, R, R)
  e_all <- d$y - as.vector(Ffix %*% gam)
  for (k in unique(d$l3)) {
    dk <- d[d$l3 == k, ]; nk <- nrow(dk)
    Z <- as.matrix(Zcols(dk)); X <- as.matrix(Xcols(dk))
    groups <- split(seq_len(nk), dk$l2)
    dV <- list()
    for (e in pp) {
      E <- matrix(0, P, P); E[e[1], e[2]] <- 1; E[e[2], e[1]] <- 1
      M <- matrix(0, nk, nk)
      for (g in groups) M[g, g] <- X[g, , drop = FALSE] %*% E %*% t(X[g, , drop = FALSE])
      dV[[length(dV) + 1]] <- M
    }
    for (e in pb) {
      E <- matrix(0, Q, Q); E[e[1], e[2]] <- 1; E[e[2], e[1]] <- 1
      dV[[length(dV) + 1]] <- Z %*% E %*% t(Z)
    }
    dV[[R]] <- diag(nk)
    V <- s2 * diag(nk) + Z %*% Tb %*% t(Z)
    for (g in groups) V[g, g] <- V[g, g] + X[g, , drop = FALSE] %*% Tp %*% t(X[g, , drop = FALSE])
    Vi <- solve(V)
    for (a in 1:R) for (b in 1:R) I[a, b] <- I[a, b] + 0.5 * sum(diag(Vi %*% dV[[a]] %*% Vi %*% dV[[b]]))
    ek <- e_all[d$l3 == k]; Ve <- Vi %*% ek
    sk <- sapply(1:R, function(a) 0.5 * (-sum(diag(Vi %*% dV[[a]])) + as.numeric(t(Ve) %*% dV[[a]] %*% Ve)))
    outer <- outer + sk %*% t(sk)
  }
  list(I = I, outer = outer)
}

wr <- function(name, lines) writeLines(lines, file.path(out, name))
vec <- function(tag, x) paste(tag, paste(formatC(as.numeric(x), digits = 12, format = "g"), collapse = " "))

runcase <- function(tag, d, form, lmeform, lmerand, Xcols, Zcols, P, Q, tpi_names, tb_names) {
  write.csv(d[, c("l3", "l2", "y", "x", "w2", "z3")], file.path(out, paste0(tag, ".csv")), row.names = FALSE)
  fit <- lmer(form, data = d, REML = FALSE,
              control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5), check.conv.singular = "ignore"))
  vc <- VarCorr(fit)
  Tp <- as.matrix(vc$l2[tpi_names, tpi_names]); attributes(Tp) <- list(dim = dim(Tp))
  Tb <- as.matrix(vc$l3[tb_names, tb_names]); attributes(Tb) <- list(dim = dim(Tb))
  s2 <- sigma(fit)^2
  lmf <- lm(lmeform, data = d)
  N <- nrow(d)
  info <- expinfo(d, Xcols, Zcols, Tp, Tb, s2, model.matrix(fit), fixef(fit))
  I <- info$I
  lme_fit <- lme(lmeform, random = lmerand, data = d, method = "ML",
                 control = lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-10))
  cr <- vcovCR(lme_fit, cluster = d$l3, type = "CR0")
  wr(paste0(tag, ".ref"), c(
    vec("gamma", fixef(fit)), vec("se", sqrt(diag(as.matrix(vcov(fit))))),
    vec("vcov", as.matrix(vcov(fit))),
    vec("sigma2", s2), vec("taupi", Tp), vec("taubeta", Tb),
    vec("deviance", -2 * as.numeric(logLik(fit))),
    vec("infoinv", solve(I)), vec("opinv", solve(info$outer)),
    vec("ls_gamma", coef(lmf)), vec("ls_sigma2", sum(resid(lmf)^2) / N),
    vec("ls_loglik", as.numeric(logLik(lmf))),
    vec("ls_robust", vcovCL(lmf, cluster = d$l3, type = "HC0", cadjust = FALSE)),
    vec("lme_gamma", fixef(lme_fit)),
    vec("cr0", as.matrix(cr))))
}

# 1. Random intercepts at both levels, one fixed level-1 slope and a level-3 predictor.
d1 <- simulate(11, 30, 6, 5, matrix(0.6), matrix(0.4), 1.0, FALSE)
runcase("v3_ri", d1, y ~ x + z3 + (1 | l3) + (1 | l2), y ~ x + z3, list(l3 = ~1, l2 = ~1),
        function(dk) cbind(rep(1, nrow(dk))), function(dk) cbind(rep(1, nrow(dk))), 1, 1, "(Intercept)", "(Intercept)")
# 2. Random level-2 slope, level-2 predictor on intercept and slope, level-3 predictor on the
#    intercept; level-3 random intercept.
d2 <- simulate(22, 40, 8, 6, matrix(c(0.5, 0.1, 0.1, 0.3), 2), matrix(0.5), 0.8, TRUE)
runcase("v3_rs", d2, y ~ x * w2 + z3 + (1 + x | l2) + (1 | l3), y ~ x * w2 + z3,
        list(l3 = ~1, l2 = ~1 + x),
        function(dk) cbind(1, dk$x), function(dk) cbind(rep(1, nrow(dk))), 2, 1,
        c("(Intercept)", "x"), "(Intercept)")
# 3. The level-1 slope random over level-3 units (beside the random intercepts); the level-2
#    slope coefficient is fixed at level 2.
d3 <- simulate(33, 35, 6, 5, matrix(0.5), matrix(c(0.4, 0.05, 0.05, 0.2), 2), 1.0, TRUE)
runcase("v3_l3slope", d3, y ~ x + w2 + (1 + x | l3) + (1 | l2), y ~ x + w2,
        list(l3 = ~1 + x, l2 = ~1),
        function(dk) cbind(rep(1, nrow(dk))), function(dk) cbind(1, dk$x), 1, 2,
        "(Intercept)", c("(Intercept)", "x"))
# 4. nlme::Oxide: Thickness with Lot (level 3) and Wafer (level 2).
ox <- as.data.frame(nlme::Oxide)
d4 <- data.frame(l3 = as.integer(as.character(ox$Lot)),
                 l2 = as.integer(as.character(ox$Lot)) * 10 + as.integer(as.character(ox$Wafer)),
                 y = ox$Thickness, x = 0, w2 = 0, z3 = 0)
d4 <- d4[order(d4$l3, d4$l2), ]
runcase("v3_oxide", d4, y ~ 1 + (1 | l3) + (1 | l2), y ~ 1, list(l3 = ~1, l2 = ~1),
        function(dk) cbind(rep(1, nrow(dk))), function(dk) cbind(rep(1, nrow(dk))), 1, 1, "(Intercept)", "(Intercept)")
# 5. Centring: X around its level-2 unit mean, W2 around its level-3 unit mean (over the level-2
#    units), Z3 around its grand mean (over the level-3 units); model of case 2.
d5 <- d2
d5$xc <- d5$x - ave(d5$x, d5$l2)
u2 <- d5[!duplicated(d5$l2), c("l3", "l2", "w2")]
u2$w2m <- ave(u2$w2, u2$l3)
d5$w2c <- d5$w2 - u2$w2m[match(d5$l2, u2$l2)]
u3 <- d5[!duplicated(d5$l3), c("l3", "z3")]
d5$z3c <- d5$z3 - mean(u3$z3)
runcase("v3_centred", d5, y ~ xc * w2c + z3c + (1 + xc | l2) + (1 | l3), y ~ xc * w2c + z3c,
        list(l3 = ~1, l2 = ~1 + xc),
        function(dk) cbind(1, dk$xc), function(dk) cbind(rep(1, nrow(dk))), 2, 1,
        c("(Intercept)", "xc"), "(Intercept)")
# 6. Grand-mean centring of X and W2 (W2 over the level-2 units); model of case 2.
d6 <- d2
d6$xg <- d6$x - mean(d6$x)
d6$w2g <- d6$w2 - mean(d6$w2[!duplicated(d6$l2)])
runcase("v3_grand", d6, y ~ xg * w2g + z3 + (1 + xg | l2) + (1 | l3), y ~ xg * w2g + z3,
        list(l3 = ~1, l2 = ~1 + xg),
        function(dk) cbind(1, dk$xg), function(dk) cbind(rep(1, nrow(dk))), 2, 1,
        c("(Intercept)", "xg"), "(Intercept)")
# 7. By hand, on case 1 at the lmer estimates: reliabilities and chi-square statistics of the
#    variance-component tests (random intercepts at both levels).
byhand <- function() {
  d <- d1
  fit <- lmer(y ~ x + z3 + (1 | l3) + (1 | l2), data = d, REML = FALSE)
  s2 <- sigma(fit)^2; vc <- VarCorr(fit)
  tp <- as.numeric(vc$l2); tb <- as.numeric(vc$l3)
  e <- d$y - as.vector(model.matrix(~ x + z3, d) %*% fixef(fit))
  lam1 <- c(); lam2 <- c(); chi1 <- 0; chi2 <- 0
  for (k in unique(d$l3)) {
    dk <- d[d$l3 == k, ]; ej <- tapply(e[d$l3 == k], dk$l2, sum); nj <- as.numeric(table(dk$l2))
    a <- s2 / tp
    B <- sum(nj * a / (nj + a))
    rho <- sum(a / (nj + a) * ej)
    u <- rho / B
    chi2 <- chi2 + u^2 / (s2 / B)
    lam2 <- c(lam2, tb / (s2 / B + tb))
    lam1 <- c(lam1, tp / (s2 / nj + tp))
    dj <- (ej - nj * u) / nj
    chi1 <- chi1 + sum(dj^2 / (s2 / nj))
  }
  wr("v3_ri_byhand.ref", c(vec("reliab1", mean(lam1)), vec("reliab2", mean(lam2)),
                          vec("chisq1", chi1), vec("chisq2", chi2)))
}
byhand()
# 8. Exploratory regressions of the conditional modes (case 3) on W2 (level 2, within level-3
#    units) and on Z3 (level 3).
explore <- function() {
  d <- d3
  fit <- lmer(y ~ x + w2 + (1 + x | l3) + (1 | l2), data = d, REML = FALSE,
              control = lmerControl(optimizer = "bobyqa"))
  re2 <- ranef(fit)$l2; re3 <- ranef(fit)$l3
  u2 <- d[!duplicated(d$l2), c("l3", "l2", "w2")]
  u2$r <- re2[as.character(u2$l2), 1]
  wc <- u2$w2 - ave(u2$w2, u2$l3); rc <- u2$r - ave(u2$r, u2$l3)
  Sxx <- sum(wc^2); Sxy <- sum(wc * rc); Syy <- sum(rc^2); J <- nrow(u2)
  b <- Sxy / Sxx; se <- sqrt((Syy - b^2 * Sxx) / (J - 2) / Sxx)
  u3 <- d[!duplicated(d$l3), c("l3", "z3")]
  out <- c(vec("l2", c(b, se, b / se)))
  for (col in 1:2) {
    uu <- re3[as.character(u3$l3), col]
    zc <- u3$z3 - mean(u3$z3); uc <- uu - mean(uu)
    K <- nrow(u3); Sxx <- sum(zc^2); Sxy <- sum(zc * uc); Syy <- sum(uc^2)
    b <- Sxy / Sxx; se <- sqrt((Syy - b^2 * Sxx) / (K - 2) / Sxx)
    out <- c(out, vec(paste0("l3_", col), c(b, se, b / se)))
  }
  wr("v3_l3slope_explore.ref", out)
}
explore()
