# Reference values of penalized quasi-likelihood fits (Bernoulli, binomial, Poisson) and of the
# sandwich standard errors, contrast tests and residuals of a linear fit, kept as fixtures so that
# the tests need no R. Run from the repository root:  Rscript tools/veq2/pql_fixtures.R
# PQL: the working outcome and weights are iterated and each working model is fitted under REML
# with the level-1 dispersion fixed at 1, until the linear predictor stops changing.
suppressPackageStartupMessages(library(lme4))
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")

# The REML fit of a working model z = X gamma + Z u_j + e, var(e) = diag(1/w) (dispersion 1):
# tau maximises the restricted likelihood (Cholesky parameters, BFGS), gamma is the GLS estimate.
# (nlme::lme with varFixed(~1/w) and lmeControl(sigma = 1) was the first choice, but with the
# dispersion fixed it stops short of the REML maximum: its tau has a lower restricted likelihood
# than the tau found here, evaluated by the same formula.)
remlfit <- function(z, w, X, Z, unit, start) {
  units <- split(seq_along(z), unit)
  f <- ncol(Z)
  mk <- function(th) { L <- matrix(0, f, f); L[lower.tri(L, diag = TRUE)] <- th; L %*% t(L) }
  parts <- function(Tm) {
    M <- 0; v <- 0; ld <- 0; Vis <- list()
    for (k in units) {
      Zk <- Z[k, , drop = FALSE]
      Vj <- Zk %*% Tm %*% t(Zk) + diag(1 / w[k], length(k))
      Vi <- solve(Vj)
      M <- M + t(X[k, , drop = FALSE]) %*% Vi %*% X[k, , drop = FALSE]
      v <- v + t(X[k, , drop = FALSE]) %*% Vi %*% z[k]
      ld <- ld + as.numeric(determinant(Vj)$modulus)
      Vis[[length(Vis) + 1]] <- Vi
    }
    list(M = M, v = v, ld = ld, Vis = Vis)
  }
  crit <- function(th) {
    p <- parts(mk(th))
    b <- solve(p$M, p$v)
    q <- 0
    for (i in seq_along(units)) {
      k <- units[[i]]
      r <- z[k] - X[k, , drop = FALSE] %*% b
      q <- q + as.numeric(t(r) %*% p$Vis[[i]] %*% r)
    }
    0.5 * (p$ld + as.numeric(determinant(p$M)$modulus) + q)
  }
  o <- optim(start, crit, method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))
  Tm <- mk(o$par)
  p <- parts(Tm)
  V <- solve(p$M)
  b <- as.numeric(V %*% p$v)
  eta <- numeric(length(z))
  for (i in seq_along(units)) {
    k <- units[[i]]
    Zk <- Z[k, , drop = FALSE]
    u <- Tm %*% t(Zk) %*% p$Vis[[i]] %*% (z[k] - X[k, , drop = FALSE] %*% b)
    eta[k] <- X[k, , drop = FALSE] %*% b + Zk %*% u
  }
  list(gamma = b, vcov = V, tau = Tm, eta = eta, par = o$par)
}

pql <- function(d, kind, X, Z) {
  n <- if (is.null(d$n)) rep(1, nrow(d)) else d$n
  # Any start will do: the PQL estimates are the fixed point of the iteration.
  mu <- if (kind == "poisson") (d$y + 0.5) / n else (d$y + 0.5) / (n + 1)
  eta <- if (kind == "poisson") log(mu) else qlogis(mu)
  f <- ncol(Z)
  th <- diag(f)[lower.tri(diag(f), diag = TRUE)] * 0.5
  for (it in 1:500) {
    if (kind == "poisson") {
      mu <- exp(eta); wt <- n * mu
    } else {
      mu <- plogis(eta); wt <- n * mu * (1 - mu)
    }
    z <- eta + (d$y - n * mu) / wt
    fit <- remlfit(z, wt, X, Z, d$unit, th)
    th <- fit$par
    change <- max(abs(fit$eta - eta))
    eta <- fit$eta
    if (change < 1e-10) break
  }
  fit
}

writepql <- function(fit, file) {
  tau <- fit$tau
  lines <- c(paste("gamma", fmt(fit$gamma)),
             paste("se", fmt(sqrt(diag(fit$vcov)))),
             paste("tau", fmt(tau[lower.tri(tau, diag = TRUE)])))
  writeLines(lines, file.path(outdir, file))
}

# 1. Bernoulli: random intercept and a random slope of x, a level-2 predictor w.
set.seed(9101)
J <- 50
nj <- sample(10:30, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
u0 <- rnorm(J, sd = 0.9)
u1 <- rnorm(J, sd = 0.4)
eta <- -0.3 + 0.5 * w[unit] + (0.8 + u1[unit]) * x + u0[unit]
y <- rbinom(length(unit), 1, plogis(eta))
bern <- data.frame(unit = unit, y = y, x = x, w = w[unit])
write.csv(bern, file.path(outdir, "pql_bern.csv"), row.names = FALSE)
writepql(pql(bern, "bernoulli", cbind(1, bern$w, bern$x), cbind(1, bern$x)), "pql_bern.ref")

# 2. Binomial with trials n: random intercept, level-1 x and level-2 w.
set.seed(9102)
J <- 40
nj <- sample(5:15, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
n <- sample(1:12, length(unit), replace = TRUE)
u0 <- rnorm(J, sd = 0.7)
y <- rbinom(length(unit), n, plogis(0.2 + 0.4 * w[unit] - 0.6 * x + u0[unit]))
binom <- data.frame(unit = unit, y = y, n = n, x = x, w = w[unit])
write.csv(binom, file.path(outdir, "pql_binom.csv"), row.names = FALSE)
writepql(pql(binom, "binomial", cbind(1, binom$w, binom$x), matrix(1, nrow(binom), 1)), "pql_binom.ref")

# 3. Poisson with exposure n: random intercept, level-1 x and level-2 w.
set.seed(9103)
J <- 40
nj <- sample(5:15, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
n <- round(runif(length(unit), 0.5, 3), 3)
u0 <- rnorm(J, sd = 0.5)
y <- rpois(length(unit), n * exp(0.3 + 0.3 * w[unit] + 0.5 * x + u0[unit]))
pois <- data.frame(unit = unit, y = y, n = n, x = x, w = w[unit])
write.csv(pois, file.path(outdir, "pql_pois.csv"), row.names = FALSE)
writepql(pql(pois, "poisson", cbind(1, pois$w, pois$x), matrix(1, nrow(pois), 1)), "pql_pois.ref")

# 4. The linear fit of em_rs.csv (REML): sandwich standard errors, a two-row contrast test,
# empirical Bayes residuals, level-1 residuals and fitted values. Gammas in the program's order:
# INTRCPT1 (INTRCPT2, W), X (INTRCPT2, W), Z (INTRCPT2).
rs <- read.csv(file.path(outdir, "em_rs.csv"))
fit <- lmer(y ~ w + x + x:w + z + (1 + x | unit), data = rs, REML = TRUE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
ord <- c("(Intercept)", "w", "x", "w:x", "z")
beta <- fixef(fit)[ord]
V <- as.matrix(vcov(fit))[ord, ord]
X <- model.matrix(~ w + x + x:w + z, rs)[, ord]
tau <- as.matrix(VarCorr(fit)$unit)
s2 <- sigma(fit)^2
M <- matrix(0, 5, 5)
scores <- list()
for (j in unique(rs$unit)) {
  k <- rs$unit == j
  Xj <- X[k, , drop = FALSE]
  Zj <- cbind(1, rs$x[k])
  Vj <- Zj %*% tau %*% t(Zj) + s2 * diag(sum(k))
  Vi <- solve(Vj)
  M <- M + t(Xj) %*% Vi %*% Xj
  scores[[length(scores) + 1]] <- t(Xj) %*% Vi %*% (rs$y[k] - Xj %*% beta)
}
S <- Reduce(`+`, lapply(scores, function(g) g %*% t(g)))
Mi <- solve(M)
R <- Mi %*% S %*% Mi
C <- rbind(c(0, 1, 0, 0, 0), c(0, 0, 0, 1, 0))
h <- C %*% beta
chi <- as.numeric(t(h) %*% solve(C %*% V %*% t(C)) %*% h)
hr <- as.numeric(t(h) %*% solve(C %*% R %*% t(C)) %*% h)
re <- ranef(fit)$unit
writeLines(c(paste("gamma", fmt(beta)),
             paste("se", fmt(sqrt(diag(V)))),
             paste("robustse", fmt(sqrt(diag(R)))),
             paste("contrast", fmt(h)),
             paste("contrastse", fmt(sqrt(diag(C %*% V %*% t(C))))),
             paste("chisq", fmt(chi)),
             paste("robustchisq", fmt(hr)),
             paste("eb0", fmt(re[, 1])),
             paste("eb1", fmt(re[, 2])),
             paste("l1resid", fmt(residuals(fit))),
             paste("fitted", fmt(fitted(fit)))),
           file.path(outdir, "em_rs_extra.ref"))

# 5. Without random effects PQL is the iteratively reweighted least squares of glm.
g <- glm(y ~ w + x, family = binomial, data = bern)
writeLines(c(paste("gamma", fmt(coef(g))), paste("se", fmt(sqrt(diag(vcov(g)))))),
           file.path(outdir, "pql_bern_glm.ref"))
