# Reference values of Bernoulli and Poisson fits with a known level-1 variance (VARIANCEKNOWN:)
# by penalized quasi-likelihood, kept as fixtures so that the tests need no R.
# Run from the repository root:  Rscript tools/veq2/vknown/pql_vknown_fixtures.R
# Writes tests/data/veq2/vknown/pqlvk_bern.csv, pqlvk_pois.csv and their .ref files.
#
# Each record i carries a known variance v_i that divides its precision: the working model of a
# macro iteration is z = X gamma + Z u_j + e with var(e_i) = v_i / w_i (w_i the working weight,
# dispersion fixed at 1). The fixed point of the iteration is found by refitting that working
# model under REML (tau by BFGS over its Cholesky factor, gamma by GLS) until the linear
# predictor stops changing. Without random effects the fixed point is glm's with prior weights
# 1 / v_i (dispersion 1), an independent check of the same rule.
outdir <- "tests/data/veq2/vknown"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")

remlfit <- function(z, prec, X, Z, unit, start) {
  units <- split(seq_along(z), unit)
  f <- ncol(Z)
  mk <- function(th) { L <- matrix(0, f, f); L[lower.tri(L, diag = TRUE)] <- th; L %*% t(L) }
  parts <- function(Tm) {
    M <- 0; v <- 0; ld <- 0; Vis <- list()
    for (k in units) {
      Zk <- Z[k, , drop = FALSE]
      Vj <- Zk %*% Tm %*% t(Zk) + diag(1 / prec[k], length(k))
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

pqlvk <- function(d, kind, X, Z) {
  mu <- if (kind == "poisson") d$y + 0.5 else (d$y + 0.5) / 2
  eta <- if (kind == "poisson") log(mu) else qlogis(mu)
  f <- ncol(Z)
  th <- diag(f)[lower.tri(diag(f), diag = TRUE)] * 0.5
  for (it in 1:500) {
    if (kind == "poisson") {
      mu <- exp(eta); wt <- mu
    } else {
      mu <- plogis(eta); wt <- mu * (1 - mu)
    }
    z <- eta + (d$y - mu) / wt
    fit <- remlfit(z, wt / d$v, X, Z, d$unit, th)
    th <- fit$par
    change <- max(abs(fit$eta - eta))
    eta <- fit$eta
    if (change < 1e-10) break
  }
  fit
}

writeref <- function(fit, file, extra = c()) {
  tau <- fit$tau
  writeLines(c(paste("gamma", fmt(fit$gamma)),
               paste("se", fmt(sqrt(diag(fit$vcov)))),
               paste("tau", fmt(tau[lower.tri(tau, diag = TRUE)])), extra),
             file.path(outdir, file))
}

# 1. Bernoulli: random intercept, fixed slope of x, level-2 w; known variances in [0.5, 2.5].
set.seed(35101)
J <- 40
nj <- sample(8:16, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
v <- round(runif(length(unit), 0.5, 2.5), 3)
u0 <- rnorm(J, sd = 0.8)
y <- rbinom(length(unit), 1, plogis(-0.2 + 0.5 * w[unit] + 0.7 * x + u0[unit]))
bern <- data.frame(unit = unit, y = y, x = x, v = v, w = w[unit])
write.csv(bern, file.path(outdir, "pqlvk_bern.csv"), row.names = FALSE)
fit <- pqlvk(bern, "bernoulli", cbind(1, bern$w, bern$x), matrix(1, nrow(bern), 1))
g <- glm(y ~ w + x, family = quasibinomial, weights = 1 / v, data = bern,
         control = glm.control(epsilon = 1e-14, maxit = 100))
writeref(fit, "pqlvk_bern.ref",
         c(paste("glm_gamma", fmt(coef(g))),
           paste("glm_se", fmt(sqrt(diag(summary(g, dispersion = 1)$cov.unscaled))))))

# 2. Poisson: random intercept and random slope of x, level-2 w.
set.seed(35102)
J <- 40
nj <- sample(8:16, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
v <- round(runif(length(unit), 0.5, 2.5), 3)
u0 <- rnorm(J, sd = 0.5)
u1 <- rnorm(J, sd = 0.3)
y <- rpois(length(unit), exp(0.4 + 0.3 * w[unit] + (0.4 + u1[unit]) * x + u0[unit]))
pois <- data.frame(unit = unit, y = y, x = x, v = v, w = w[unit])
write.csv(pois, file.path(outdir, "pqlvk_pois.csv"), row.names = FALSE)
writeref(pqlvk(pois, "poisson", cbind(1, pois$w, pois$x), cbind(1, pois$x)), "pqlvk_pois.ref")
