# Reference values of the sixth- and eighth-order Laplace log-likelihoods of Bernoulli two-level
# models, written from their formulas independently of the C++ code, with numDeriv gradients,
# optim maxima, lme4::glmer fits (nAGQ = 25 and the first-order Laplace deviance) and the exact
# log-likelihood by integrate. Run from the repository root:  Rscript tools/veq2/laplace_fixtures.R
suppressPackageStartupMessages({ library(lme4); library(numDeriv) })
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.15g", x), collapse = " ")

# Generated data: J units of 3 to 8 records, level-2 predictor w, level-1 predictor x.
gendata <- function(seed, J, gamma, Tm, slope) {
  set.seed(seed)
  n <- sample(3:8, J, replace = TRUE)
  unit <- rep(seq_len(J), n)
  w <- rep(round(rnorm(J), 4), n)
  x <- round(rnorm(sum(n)), 4)
  L <- t(chol(Tm))
  u <- t(L %*% matrix(rnorm(J * ncol(Tm)), ncol(Tm)))
  eta <- gamma[1] + gamma[2] * w + gamma[3] * x + u[unit, 1]
  if (slope) eta <- eta + u[unit, 2] * x
  y <- rbinom(length(eta), 1, plogis(eta))
  data.frame(unit = unit, y = y, x = x, w = w)
}

ri <- gendata(1701, 60, c(-0.4, 0.5, 0.8), matrix(0.9), FALSE)
rs <- gendata(1702, 60, c(0.2, -0.4, 0.6), matrix(c(0.8, 0.15, 0.15, 0.4), 2), TRUE)
write.csv(ri, file.path(outdir, "lap_ri.csv"), row.names = FALSE)
write.csv(rs, file.path(outdir, "lap_rs.csv"), row.names = FALSE)

# theta = (gamma, vech T), vech row by row: (0,0), (1,0), (1,1).
unvech <- function(v, f) {
  Tm <- matrix(0, f, f); k <- 1
  for (m in 1:f) for (l in 1:m) { Tm[m, l] <- v[k]; Tm[l, m] <- v[k]; k <- k + 1 }
  Tm
}

# Per-record derivatives of the Bernoulli log-density in eta.
wts <- function(eta) {
  p <- 1 / (1 + exp(-eta)); w <- p * (1 - p); v <- 1 - 12 * w
  w3 <- w * (1 - 2 * p); w4 <- w * (1 - 6 * w); w5 <- w3 * v
  w6 <- v * w4 - 12 * w3^2; w7 <- v * w5 - 36 * w3 * w4
  w8 <- v * w6 - 48 * w3 * w5 - 36 * w4^2
  list(p = p, w = w, w3 = w3, w4 = w4, w5 = w5, w6 = w6, w7 = w7, w8 = w8)
}

# Laplace log-likelihood (order 1, 6 or 8), modes by Newton, without the constant c0.
lapll <- function(theta, d, X, Z, order) {
  F <- ncol(X); f <- ncol(Z)
  gamma <- theta[1:F]; Tm <- unvech(theta[-(1:F)], f); Ti <- solve(Tm)
  total <- 0
  for (k in split(seq_len(nrow(d)), d$unit)) {
    Xk <- X[k, , drop = FALSE]; Zk <- Z[k, , drop = FALSE]; y <- d$y[k]
    off <- as.vector(Xk %*% gamma); u <- rep(0, f)
    for (it in 1:200) {
      eta <- off + as.vector(Zk %*% u); p <- plogis(eta); w <- p * (1 - p)
      g <- t(Zk) %*% (y - p) - Ti %*% u
      Hm <- Ti + t(Zk) %*% (w * Zk)
      step <- solve(Hm, g); u <- u + as.vector(step)
      if (max(abs(step)) < 1e-15) break
    }
    eta <- off + as.vector(Zk %*% u); k_ <- wts(eta)
    Cinv <- Ti + t(Zk) %*% (k_$w * Zk); C <- solve(Cinv)
    a <- rowSums((Zk %*% C) * Zk)
    b <- colSums((k_$w3 * a) * Zk)
    K <- 1
    if (order >= 6) K <- 1 + 5 / 24 * sum(b * (C %*% b)) - sum(a^2 * k_$w4 / 8 + a^3 * k_$w6 / 48)
    if (order == 8) {
      A <- sum(a^2 * k_$w4); e <- colSums((k_$w5 * a^2) * Zk)
      K <- 1 - A / 8 + 35 / 384 * A^2 + 5 / 24 * sum(b * (C %*% b)) + 7 / 48 * sum(e * (C %*% b)) -
        sum(a^3 * k_$w6 / 48 + a^4 * k_$w8 / 384)
    }
    total <- total + sum(y * eta + plogis(eta, lower.tail = FALSE, log.p = TRUE)) -
      0.5 * (as.numeric(determinant(Tm)$modulus) + as.numeric(determinant(Cinv)$modulus)) -
      0.5 * sum(u * (Ti %*% u)) + log(K)
  }
  total
}

# Exact log-likelihood of a random-intercept model by integrate.
exactll <- function(theta, d, X) {
  F <- ncol(X); gamma <- theta[1:F]; s <- sqrt(theta[F + 1])
  total <- 0
  for (k in split(seq_len(nrow(d)), d$unit)) {
    off <- as.vector(X[k, , drop = FALSE] %*% gamma); y <- d$y[k]
    fn <- function(v) sapply(v, function(uu) exp(sum(dbinom(y, 1, plogis(off + uu), log = TRUE))) * dnorm(uu, 0, s))
    total <- total + log(integrate(fn, -Inf, Inf, rel.tol = 1e-13, abs.tol = 0)$value)
  }
  total
}

c0 <- function(d) log(6.2831853) * nrow(d) / 2

fixtures <- function(d, slope, theta0, name) {
  X <- cbind(1, d$w, d$x); Z <- if (slope) cbind(1, d$x) else matrix(1, nrow(d), 1)
  f <- ncol(Z); F <- ncol(X)
  lines <- c(paste("theta0", fmt(theta0)), paste("c0", fmt(c0(d))))
  for (order in c(6, 8)) {
    fn <- function(th) lapll(th, d, X, Z, order)
    lines <- c(lines, paste0("L", order, " ", fmt(fn(theta0))),
               paste0("grad", order, " ", fmt(grad(fn, theta0, method.args = list(r = 6)))))
    # With two random effects and units this small L8 has no maximum near the estimates (optim
    # runs off to variances above 10, where K8 breaks down): its maximum is kept for the random
    # intercept only.
    if (slope && order == 8) next
    # The maximum: T by its Cholesky factor so that optim stays inside the parameter space.
    tofull <- function(p) {
      Lc <- matrix(0, f, f); Lc[lower.tri(Lc, diag = TRUE)] <- p[-(1:F)]
      Tm <- Lc %*% t(Lc); v <- c(); for (m in 1:f) for (l in 1:m) v <- c(v, Tm[m, l])
      c(p[1:F], v)
    }
    Tm0 <- unvech(theta0[-(1:F)], f); L0 <- t(chol(Tm0))
    p0 <- c(theta0[1:F], L0[lower.tri(L0, diag = TRUE)])
    obj <- function(p) { v <- tryCatch(-fn(tofull(p)), error = function(e) Inf); if (is.finite(v)) v else 1e10 }
    o <- optim(p0, obj, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
    o <- optim(o$par, obj, method = "BFGS", gr = function(p) grad(obj, p),
               control = list(reltol = 1e-15, maxit = 2000))
    th <- tofull(o$par)
    lines <- c(lines, paste0("max", order, " ", fmt(th)),
               paste0("gradatmax", order, " ", fmt(grad(fn, th))))
  }
  if (!slope) {
    form <- y ~ w + x + (1 | unit)
    g25 <- glmer(form, data = d, family = binomial, nAGQ = 25,
                 control = glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
    thg <- c(fixef(g25), as.numeric(VarCorr(g25)$unit))
    lines <- c(lines, paste("agq25", fmt(thg)))
    # At the nAGQ = 25 estimates: the exact log-likelihood, glmer's first-order Laplace value and
    # ours (order 1), which must agree.
    dev1 <- glmer(form, data = d, family = binomial, nAGQ = 1, devFunOnly = TRUE)
    l1 <- -dev1(c(sqrt(thg[F + 1]), thg[1:F])) / 2
    lines <- c(lines, paste("exact", fmt(exactll(thg, d, X))), paste("laplace1", fmt(l1)),
               paste("laplace1own", fmt(lapll(thg, d, X, Z, 1))),
               paste("L6atagq", fmt(lapll(thg, d, X, Z, 6))), paste("L8atagq", fmt(lapll(thg, d, X, Z, 8))))
  }
  writeLines(lines, file.path(outdir, paste0(name, ".ref")))
}

# theta0: a point near the estimates (gamma, vech T).
fixtures(ri, FALSE, c(-0.35, 0.45, 0.75, 0.8), "lap_ri")
fixtures(rs, TRUE, c(0.15, -0.35, 0.55, 0.7, 0.1, 0.35), "lap_rs")
