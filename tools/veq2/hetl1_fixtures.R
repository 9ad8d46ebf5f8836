# Reference values of two-level fits with a log-linear level-1 variance, kept as fixtures so that
# the tests need no R. Run from the repository root:  Rscript tools/veq2/hetl1_fixtures.R
# Writes tests/data/veq2/hetl1.csv (the data) and tests/data/veq2/hetl1.ref.
#
# Model: y = G00 + G01 w + G10 x + u0 + u1 x + r, (u0, u1) ~ N(0, T), var(r_i) = v_i with
# log v_i = alpha0 + alpha1 c1_i (+ alpha2 c2_i). Fitted by full maximum likelihood with
# nlme::lme and weights = varExp(form = ~ c1) (two predictors: varComb of two varExp), whose
# variance function is sigma^2 exp(2 delta c): alpha0 = ln sigma^2, alpha_k = 2 delta_k.
# The standard errors of alpha and of T are those of the expected information of (vech T, alpha)
# computed densely at the nlme estimates: I_kl = 1/2 sum_j tr(V_j^-1 dV_k V_j^-1 dV_l), with
# dV = Z E_ab Z' for tau element (a, b) (lower triangle row by row) and diag(v c_k) for alpha_k.
suppressPackageStartupMessages(library(nlme))
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")

set.seed(20261217)
J <- 40
nj <- sample(6:16, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
N <- length(unit)
x <- round(rnorm(N), 4)
c1 <- round(runif(N, -1, 1), 4)
c2 <- round(rnorm(N), 4)
w <- round(rnorm(J), 4)
u0 <- rnorm(J, sd = 0.9)
u1 <- 0.3 * u0 + rnorm(J, sd = 0.4)
v <- exp(0.1 + 0.9 * c1 - 0.5 * c2)
y <- round(1.0 + 0.5 * w[unit] + 0.8 * x + u0[unit] + u1[unit] * x + rnorm(N, sd = sqrt(v)), 4)
d <- data.frame(unit = unit, y = y, x = x, c1 = c1, c2 = c2, w = w[unit])
write.csv(d, file.path(outdir, "hetl1.csv"), row.names = FALSE)

ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14, niterEM = 100,
                  msMaxEval = 5000, returnObject = TRUE)

# Expected information of (vech T, alpha) at the estimates; its inverse's diagonal roots.
infose <- function(Tm, alpha, C) {
  Z <- cbind(1, d$x)
  f <- 2
  pa <- c(); pb <- c()
  for (i in 1:f) for (j in 1:i) { pa <- c(pa, i); pb <- c(pb, j) }
  H <- length(pa); K <- ncol(C)
  I <- matrix(0, H + K, H + K)
  vv <- as.vector(exp(C %*% alpha))
  for (k in split(seq_len(N), d$unit)) {
    Zk <- Z[k, , drop = FALSE]
    Vk <- Zk %*% Tm %*% t(Zk) + diag(vv[k], length(k))
    Vi <- solve(Vk)
    dV <- list()
    for (p in seq_len(H)) {
      E <- matrix(0, f, f); E[pa[p], pb[p]] <- 1; E[pb[p], pa[p]] <- 1
      dV[[p]] <- Zk %*% E %*% t(Zk)
    }
    for (q in seq_len(K)) dV[[H + q]] <- diag(vv[k] * C[k, q], length(k))
    for (p in seq_len(H + K)) for (q in seq_len(H + K))
      I[p, q] <- I[p, q] + 0.5 * sum(diag(Vi %*% dV[[p]] %*% Vi %*% dV[[q]]))
  }
  sqrt(diag(solve(I)))
}

tauof <- function(fit) {
  Tm <- as.matrix(getVarCov(fit))
  Tm <- matrix(as.numeric(Tm), 2, 2)
  Tm
}

hom <- lme(y ~ w + x, random = ~ x | unit, data = d, method = "ML", control = ctl)
lines <- c(paste("hom_loglik", fmt(as.numeric(logLik(hom)))))

fits <- list(
  one = lme(y ~ w + x, random = ~ x | unit, data = d, method = "ML", weights = varExp(form = ~ c1),
            control = ctl),
  two = lme(y ~ w + x, random = ~ x | unit, data = d, method = "ML",
            weights = varComb(varExp(form = ~ c1), varExp(form = ~ c2)), control = ctl))
for (nm in names(fits)) {
  fit <- fits[[nm]]
  delta <- as.numeric(coef(fit$modelStruct$varStruct, unconstrained = FALSE))
  alpha <- c(log(fit$sigma^2), 2 * delta)
  Tm <- tauof(fit)
  C <- if (nm == "one") cbind(1, d$c1) else cbind(1, d$c1, d$c2)
  se <- infose(Tm, alpha, C)
  lines <- c(lines,
             paste0(nm, "_gamma ", fmt(fixef(fit))),
             paste0(nm, "_tau ", fmt(c(Tm[1, 1], Tm[2, 1], Tm[2, 2]))),
             paste0(nm, "_alpha ", fmt(alpha)),
             paste0(nm, "_loglik ", fmt(as.numeric(logLik(fit)))),
             paste0(nm, "_tause ", fmt(se[1:3])),
             paste0(nm, "_alphase ", fmt(se[-(1:3)])))
}
writeLines(lines, file.path(outdir, "hetl1.ref"))
