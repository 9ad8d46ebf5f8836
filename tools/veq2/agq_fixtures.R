# Reference values of the adaptive Gauss-Hermite quadrature stage, kept as fixtures so that the
# tests need no R. Run from the repository root:  Rscript tools/veq2/agq_fixtures.R
#  - agq_unit_*.ref: one unit at fixed (gamma, T): ln L_j, posterior mean and dispersion by
#    stats::integrate (one random effect) and by nested integrate (two random effects).
#  - agq_ri_*.ref: random-intercept fits by lme4::glmer(nAGQ = 20), the optimum polished with
#    nlminb on glmer's own deviance function; standard errors from a numDeriv Hessian of it;
#    the log-likelihood at the optimum by integrate.
#  - agq_rs.ref: random intercept and slope by optim of the likelihood computed by direct
#    two-dimensional Gauss-Hermite quadrature (statmod nodes, 40 x 40 per unit); agq_rs_diag.ref
#    the same with the covariance of the two fixed at 0.
#  - agq_500.csv: a Bernoulli random-intercept data set of 500 units.
suppressPackageStartupMessages({ library(lme4); library(numDeriv); library(statmod) })
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.15g", x), collapse = " ")
writeref <- function(lst, name) {
  con <- file(file.path(outdir, name), "w")
  for (k in names(lst)) writeLines(paste(k, fmt(lst[[k]])), con)
  close(con)
}

# ---- One unit at fixed (gamma, T) ----
# Record log-likelihood given u for the three outcomes (Bernoulli is binomial with ft = 1).
reclik <- function(kind, y, ft, eta) {
  if (kind == 1) {
    # y ln mu + (ft - y) ln(1 - mu), written so that no tail gives Inf - Inf.
    sp <- pmax(eta, 0) + log1p(exp(-abs(eta)))
    y * eta - ft * sp
  } else {
    y * (log(ft) + eta) - ft * exp(eta) - lfactorial(y)
  }
}
unitcase <- function(name, kind, y, ft, A, Z, gamma, Tm) {
  r <- ncol(Z)
  fixp <- as.numeric(A %*% gamma)
  Ti <- solve(Tm)
  lnorm <- -0.5 * as.numeric(determinant(Tm)$modulus) - r / 2 * log(2 * pi)
  h <- function(u) sum(reclik(kind, y, ft, fixp + Z %*% u)) - 0.5 * sum(u * (Ti %*% u)) + lnorm
  # The mode, used as a shift so that the integrands stay near 1.
  o <- optim(rep(0, r), function(u) -h(u), method = "BFGS", control = list(reltol = 1e-14))
  hmax <- -o$value
  tol <- 1e-13
  if (r == 1) {
    g <- function(fun) integrate(function(u) sapply(u, function(a) fun(a) * exp(h(a) - hmax)),
                                 -Inf, Inf, rel.tol = tol)$value
    I0 <- g(function(a) 1); I1 <- g(function(a) a); I2 <- g(function(a) a^2)
    m <- I1 / I0
    V <- I2 / I0 - m^2
  } else {
    g2 <- function(fun) integrate(function(a) sapply(a, function(a1)
      integrate(function(b) sapply(b, function(b1) fun(a1, b1) * exp(h(c(a1, b1)) - hmax)),
                -Inf, Inf, rel.tol = tol)$value), -Inf, Inf, rel.tol = tol)$value
    I0 <- g2(function(a, b) 1)
    m <- c(g2(function(a, b) a), g2(function(a, b) b)) / I0
    S <- matrix(0, 2, 2)
    S[1, 1] <- g2(function(a, b) a * a) / I0
    S[2, 2] <- g2(function(a, b) b * b) / I0
    S[1, 2] <- S[2, 1] <- g2(function(a, b) a * b) / I0
    V <- S - m %*% t(m)
  }
  writeref(list(kind = kind, r = r, F = ncol(A), y = y, ft = ft, a = t(A), z = t(Z), gamma = gamma,
                T = Tm, lnL = log(I0) + hmax, mean = m, var = V), paste0("agq_unit_", name, ".ref"))
}

set.seed(19001)
n <- 9
x <- round(rnorm(n), 3)
A <- cbind(1, x)
unitcase("bern1", 1, c(1, 0, 1, 1, 0, 1, 1, 0, 1), rep(1, n), A, matrix(1, n, 1), c(0.3, -0.6), matrix(0.9))
unitcase("binom1", 1, c(3, 0, 5, 2, 1, 4, 2, 0, 6), c(5, 2, 6, 4, 3, 7, 2, 3, 8), A, matrix(1, n, 1),
         c(-0.2, 0.4), matrix(0.5))
unitcase("pois1", 2, c(2, 0, 5, 1, 3, 7, 0, 2, 4), c(1.2, 0.5, 2.0, 0.8, 1.1, 2.5, 0.3, 1.0, 1.6), A,
         matrix(1, n, 1), c(0.4, 0.3), matrix(0.6))
unitcase("bern2", 1, c(1, 0, 1, 1, 0, 1, 1, 0, 1), rep(1, n), A, A, c(0.3, -0.6),
         matrix(c(0.9, 0.2, 0.2, 0.4), 2))
unitcase("pois2", 2, c(2, 0, 5, 1, 3, 7, 0, 2, 4), c(1.2, 0.5, 2.0, 0.8, 1.1, 2.5, 0.3, 1.0, 1.6), A, A,
         c(0.4, 0.3), matrix(c(0.6, -0.1, -0.1, 0.3), 2))

# ---- Random-intercept fits by glmer(nAGQ = 20) ----
polish <- function(fit, devfun) {
  p0 <- c(getME(fit, "theta"), fixef(fit))
  nt <- length(getME(fit, "theta"))
  o <- nlminb(p0, devfun, lower = c(rep(0, nt), rep(-Inf, length(p0) - nt)),
              control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000, iter.max = 5000))
  o
}
# The marginal log-likelihood of a random-intercept model by integrate, unit by unit. glmer's
# logLik with nAGQ > 1 rests on deviance residuals and so leaves out the saturated model's
# log-likelihood for binomial and Poisson outcomes; it serves for the estimates, this for the value.
marglik <- function(d, kind, gamma, tau) {
  s <- 0
  ft <- if (is.null(d$n)) rep(1, nrow(d)) else d$n
  for (k in split(seq_len(nrow(d)), d$unit)) {
    eta0 <- gamma[1] + gamma[2] * d$w[k] + gamma[3] * d$x[k]
    h <- function(b) sum(reclik(kind, d$y[k], ft[k], eta0 + b)) + dnorm(b, 0, sqrt(tau), log = TRUE)
    # integrate over a finite range around the mode: over the whole line it can miss a narrow peak.
    o <- optimize(function(b) -h(b), c(-10, 10), tol = 1e-12)
    hm <- -o$objective
    f <- function(b) sapply(b, function(bb) exp(h(bb) - hm))
    s <- s + hm + log(integrate(f, o$minimum - 10, o$minimum + 10, rel.tol = 1e-13, subdivisions = 1000)$value)
  }
  s
}
# Parameters (tau, gamma): glmer's deviance function takes (theta, beta) with tau = theta^2.
ricase <- function(name, d, form, family, kind) {
  args <- list(form, data = d, family = family, nAGQ = 20)
  fit <- do.call(glmer, args)
  devfun <- do.call(glmer, c(args, list(devFunOnly = TRUE)))
  o <- polish(fit, devfun)
  p <- o$par
  dv <- function(q) devfun(c(sqrt(q[1]), q[-1]))
  q <- c(p[1]^2, p[-1])
  H <- numDeriv::hessian(dv, q)
  V <- solve(H / 2)
  # loglik: without the binomial coefficients, as the stage reports it.
  writeref(list(gamma = q[-1], tau = q[1], se = sqrt(diag(V))[-1], setau = sqrt(V[1, 1]),
                loglik = marglik(d, kind, q[-1], q[1]), glmerdev = o$objective),
           paste0("agq_ri_", name, ".ref"))
}
bern <- read.csv(file.path(outdir, "pql_bern.csv"))
binom <- read.csv(file.path(outdir, "pql_binom.csv"))
pois <- read.csv(file.path(outdir, "pql_pois.csv"))
ricase("bern", bern, y ~ w + x + (1 | unit), binomial, 1)
ricase("binom", binom, cbind(y, n - y) ~ w + x + (1 | unit), binomial, 1)
ricase("pois", pois, y ~ w + x + offset(log(n)) + (1 | unit), poisson, 2)

# ---- Random intercept and slope: optim of the likelihood by direct 2-D quadrature ----
rsfit <- function(d, diagonal = FALSE) {
  units <- split(seq_len(nrow(d)), d$unit)
  X <- cbind(1, d$w, d$x)
  Z <- cbind(1, d$x)
  gq <- statmod::gauss.quad(40, "hermite")
  grid <- as.matrix(expand.grid(gq$nodes, gq$nodes))
  wgt <- as.vector(outer(gq$weights, gq$weights)) * exp(rowSums(grid^2))
  # Centres and scales per unit from the Laplace fit, fixed for every evaluation.
  lf <- glmer(y ~ w + x + (1 + x | unit), data = d, family = binomial, nAGQ = 1)
  re <- ranef(lf, condVar = TRUE)$unit
  pv <- attr(re, "postVar")
  Ls <- lapply(seq_along(units), function(j) t(chol(2 * pv[, , j])))
  ll <- function(par) {
    if (diagonal) par[5] <- 0
    gamma <- par[1:3]
    Tm <- matrix(c(par[4], par[5], par[5], par[6]), 2)
    if (par[4] <= 0 || par[6] <= 0 || det(Tm) <= 0) return(-1e10)
    Ti <- solve(Tm)
    lnorm <- -0.5 * log(det(Tm)) - log(2 * pi)
    s <- 0
    for (j in seq_along(units)) {
      k <- units[[j]]
      U <- sweep(grid %*% t(Ls[[j]]), 2, as.numeric(re[j, ]), "+")
      eta <- as.numeric(X[k, , drop = FALSE] %*% gamma) + Z[k, , drop = FALSE] %*% t(U)
      yk <- d$y[k]
      lp <- colSums(yk * eta - log1p(exp(eta))) - 0.5 * rowSums((U %*% Ti) * U)
      mx <- max(lp)
      s <- s + mx + log(sum(wgt * exp(lp - mx))) + log(det(Ls[[j]])) + lnorm
    }
    s
  }
  th <- getME(lf, "theta")
  L <- matrix(c(th[1], th[2], 0, th[3]), 2)
  T0 <- L %*% t(L)
  p0 <- c(fixef(lf), T0[1, 1], T0[2, 1], T0[2, 2])
  o <- optim(p0, ll, method = "BFGS", control = list(fnscale = -1, reltol = 1e-15, maxit = 2000,
                                                      parscale = rep(0.1, 6)))
  o <- optim(o$par, ll, method = "Nelder-Mead", control = list(fnscale = -1, reltol = 1e-15, maxit = 20000))
  o <- optim(o$par, ll, method = "BFGS", control = list(fnscale = -1, reltol = 1e-16, maxit = 2000,
                                                      parscale = rep(0.1, 6)))
  if (diagonal) o$par[5] <- 0
  list(gamma = o$par[1:3], tau = o$par[c(4, 5, 6)], loglik = o$value)
}
rs <- rsfit(bern)
writeref(rs, "agq_rs.ref")
# DIAGONALIZETAU:Y: the covariance of intercept and slope fixed at 0.
writeref(rsfit(bern, TRUE), "agq_rs_diag.ref")

# ---- A Bernoulli random-intercept data set of 500 units ----
set.seed(19002)
J <- 500
nj <- 8
unit <- rep(seq_len(J), each = nj)
w <- rep(round(rnorm(J), 4), each = nj)
x <- round(rnorm(J * nj), 4)
u <- rep(rnorm(J, sd = 0.9), each = nj)
y <- rbinom(J * nj, 1, plogis(-0.3 + 0.5 * w + 0.7 * x + u))
write.csv(data.frame(unit = unit, y = y, x = x, w = w), file.path(outdir, "agq_500.csv"), row.names = FALSE)
