# Reference values of heterogeneous level-1 variance fits combined with known level-1 variances,
# level-1 weights, no random effects, and spatial dependence, kept as fixtures so that the tests
# need no R. Run from the repository root:  Rscript tools/veq2/hetl1_combo_fixtures.R
# Reads tests/data/veq2/hetl1.csv (made by tools/veq2/hetl1_fixtures.R) and tests/data/veq2/spat_lin.csv with
# spat_lin.ref (tools/veq2/spatial_fixtures.R); writes tests/data/veq2/hetl1x.csv (hetl1.csv with a known
# variance vk and a level-1 weight wt per record) and tests/data/veq2/hetl1x.ref.
#
# Every record's level-1 variance is exp(alpha0 + alpha1 c1) times vk (known variances) or
# divided by wt (weights whose mean is 1 within every unit, so that every unit's level-2 weight
# is 1 and the weights act as precisions). Fitted by full maximum likelihood with nlme:
#   known:   lme, weights = varComb(varFixed(~ vk), varExp(form = ~ c1))
#   weights: lme, weights = varComb(varFixed(~ 1 / wt), varExp(form = ~ c1))
#   fixed:   gls (no random effects), weights = varExp(form = ~ c1)
# with alpha0 = ln sigma^2 and alpha1 = 2 delta.
# Spatial: the random-intercept model of spat_lin.csv with variance predictor x fitted by lme
# (varExp(~ x)); its record variances v_i are then held as known in the spatial model
#   y ~ N(X gamma, diag(v) + tau Z A^-1 A^-T Z'),  A = I - rho W,
# whose likelihood is maximised by optim.
suppressPackageStartupMessages(library(nlme))
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")

d <- read.csv(file.path(outdir, "hetl1.csv"))
set.seed(35201)
d$vk <- round(runif(nrow(d), 0.4, 2.5), 3)
raw <- runif(nrow(d), 0.3, 3)
d$wt <- round(raw / ave(raw, d$unit), 6)
d$wt <- d$wt / ave(d$wt, d$unit)
d$wt <- round(d$wt, 12)
d$iw <- 1 / d$wt
write.csv(d[, c("unit", "y", "x", "c1", "c2", "w", "vk", "wt")], file.path(outdir, "hetl1x.csv"), row.names = FALSE)

ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14, niterEM = 100,
                  msMaxEval = 5000, returnObject = TRUE)
alphaof <- function(fit, vs) {
  delta <- as.numeric(coef(vs, unconstrained = FALSE))
  c(log(fit$sigma^2), 2 * delta[length(delta)])
}
# Standard errors of (vech T, alpha) from the expected information computed densely at the nlme
# estimates, I_kl = 1/2 sum_j tr(V_j^-1 dV_k V_j^-1 dV_l), with the record variances
# vv_i = s_i exp(c_i'alpha) (s_i the known variance or 1 / weight): dV = Z E_ab Z' for tau element
# (a, b) (lower triangle row by row) and diag(vv c_k) for alpha_k.
infose <- function(Tm, alpha, C, s) {
  Z <- cbind(1, d$x)
  pa <- c(1, 2, 2); pb <- c(1, 1, 2)
  H <- 3; K <- ncol(C)
  I <- matrix(0, H + K, H + K)
  vv <- s * as.vector(exp(C %*% alpha))
  for (k in split(seq_len(nrow(d)), d$unit)) {
    Zk <- Z[k, , drop = FALSE]
    Vi <- solve(Zk %*% Tm %*% t(Zk) + diag(vv[k], length(k)))
    dV <- list()
    for (p in 1:H) {
      E <- matrix(0, 2, 2); E[pa[p], pb[p]] <- 1; E[pb[p], pa[p]] <- 1
      dV[[p]] <- Zk %*% E %*% t(Zk)
    }
    for (q in seq_len(K)) dV[[H + q]] <- diag(vv[k] * C[k, q], length(k))
    for (p in seq_len(H + K)) for (q in seq_len(H + K))
      I[p, q] <- I[p, q] + 0.5 * sum(diag(Vi %*% dV[[p]] %*% Vi %*% dV[[q]]))
  }
  sqrt(diag(solve(I)))
}

lines <- c()
for (nm in c("known", "weights")) {
  vf <- if (nm == "known") varFixed(~ vk) else varFixed(~ iw)
  fit <- lme(y ~ w + x, random = ~ x | unit, data = d, method = "ML",
             weights = varComb(vf, varExp(form = ~ c1)), control = ctl)
  Tm <- matrix(as.numeric(getVarCov(fit)), 2, 2)
  lines <- c(lines,
             paste0(nm, "_gamma ", fmt(fixef(fit))),
             paste0(nm, "_tau ", fmt(c(Tm[1, 1], Tm[2, 1], Tm[2, 2]))),
             paste0(nm, "_alpha ", fmt(alphaof(fit, fit$modelStruct$varStruct))))
  if (nm == "known") {
    se <- infose(Tm, alphaof(fit, fit$modelStruct$varStruct), cbind(1, d$c1), d$vk)
    lines <- c(lines, paste0(nm, "_tause ", fmt(se[1:3])), paste0(nm, "_alphase ", fmt(se[4:5])))
  }
}
g <- gls(y ~ w + x, data = d, method = "ML", weights = varExp(form = ~ c1),
         control = glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14))
lines <- c(lines,
           paste0("fixed_gamma ", fmt(coef(g))),
           paste0("fixed_alpha ", fmt(c(log(g$sigma^2), 2 * as.numeric(coef(g$modelStruct$varStruct,
                                                                            unconstrained = FALSE))))),
           paste0("fixed_loglik ", fmt(as.numeric(logLik(g)))))

# Spatial dependence after the heterogeneous fit.
s <- read.csv(file.path(outdir, "spat_lin.csv"))
ref <- readLines(file.path(outdir, "spat_lin.ref"))
W <- matrix(as.numeric(strsplit(sub("^W ", "", ref[grep("^W ", ref)]), " ")[[1]]), 40, 40, byrow = TRUE)
het <- lme(y ~ x, random = ~ 1 | unit, data = s, method = "ML", weights = varExp(form = ~ x), control = ctl)
dl <- as.numeric(coef(het$modelStruct$varStruct, unconstrained = FALSE))
v <- het$sigma^2 * exp(2 * dl * s$x)
J <- 40
N <- nrow(s)
X <- cbind(1, s$x)
Z <- outer(s$unit, seq_len(J), "==") * 1
parts <- function(p) {
  tau <- exp(p[1]); rho <- p[2]
  Ai <- solve(diag(J) - rho * W)
  V <- diag(v) + tau * Z %*% Ai %*% t(Ai) %*% t(Z)
  Vi <- solve(V)
  XVX <- t(X) %*% Vi %*% X
  gm <- solve(XVX, t(X) %*% Vi %*% s$y)
  r <- s$y - X %*% gm
  ll <- -0.5 * (N * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
  list(ll = ll, g = gm, tau = tau, rho = rho)
}
f <- function(p) -parts(p)$ll
o <- optim(c(log(0.5), 0.3), f, method = "L-BFGS-B", lower = c(-5, -0.999), upper = c(5, 0.999),
           control = list(factr = 1, pgtol = 1e-12, maxit = 5000))
o <- optim(o$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
p <- parts(o$par)
lines <- c(lines,
           paste0("spatial_alpha ", fmt(c(log(het$sigma^2), 2 * dl))),
           paste0("spatial_gamma ", fmt(p$g)),
           paste0("spatial_tau ", fmt(p$tau)),
           paste0("spatial_rho ", fmt(p$rho)),
           paste0("spatial_loglik ", fmt(p$ll)),
           paste0("spatial_hetloglik ", fmt(as.numeric(logLik(het)))))
writeLines(lines, file.path(outdir, "hetl1x.ref"))
