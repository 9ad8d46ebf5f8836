# The nested marginal likelihood of the three-level Bernoulli, binomial and Poisson models that the
# veq3 fixture scripts (veq3_agq_fixtures.R, veq3_laplace6_fixtures.R) take as reference: Gauss-
# Hermite product rules scaled to the prior (statmod::gauss.quad) at each level. Binomial
# log-likelihoods carry no binomial coefficient; Poisson log-likelihoods carry -ln(y!).
# Parameter order: packed lower triangle of TauPi (row by row), of TauBeta, then the gammas.
suppressPackageStartupMessages(library(statmod))

# Design: X (fixed part), Z2 (level-2 random effects), Z3 (level-3 random effects).
design <- function(d, slope) {
  X <- if (slope) cbind(1, d$x) else cbind(1, d$x, d$w)
  Z2 <- if (slope) cbind(1, d$x) else cbind(rep(1, nrow(d)))
  list(X = X, Z2 = Z2, Z3 = cbind(rep(1, nrow(d))))
}

loglik1 <- function(kind, y, m, eta) {
  if (kind == "pois") {
    mu <- m * exp(eta)
    return(colSums(y * log(mu) - mu - lfactorial(y)))
  }
  colSums(y * plogis(eta, log.p = TRUE) + (m - y) * plogis(-eta, log.p = TRUE))
}

unpack <- function(th, P) {
  np <- P * (P + 1) / 2
  T <- matrix(0, P, P)
  e <- 0
  for (a in 1:P) for (b in 1:a) {
    e <- e + 1
    T[a, b] <- th[e]
    T[b, a] <- th[e]
  }
  list(T = T, rest = th[-(1:np)])
}

# Prior-scaled product rules: points (rows) and log weights for a normal with covariance T.
normrule <- function(T, npt) normrulefactor(t(chol(T)), npt)
# The same from a lower triangular factor L of T (T = L L'), which may be singular.
normrulefactor <- function(L, npt) {
  gq <- gauss.quad(npt, "hermite")
  P <- nrow(L)
  grid <- as.matrix(expand.grid(rep(list(seq_len(npt)), P)))
  z <- matrix(gq$nodes[grid], ncol = P)
  lw <- rowSums(matrix(log(gq$weights[grid]), ncol = P)) - P / 2 * log(pi)
  list(pts = sqrt(2) * z %*% t(L), lw = lw)
}

lse <- function(a) { m <- max(a); m + log(sum(exp(a - m))) }

# Level-3 integrals are adaptive: the rule of n3 points is placed on the mode of each unit's
# integrand over u and scaled by its curvature there; level-2 integrals use n2 points per
# dimension scaled to the prior. factors: the TauPi and TauBeta parts of th are the packed
# lower triangular factors L of T = L L' (so that T may be singular, a correlation of 1).
marglik <- function(th, dat, kind, slope, n2 = 40, n3 = 60, factors = FALSE) {
  P <- if (slope) 2 else 1
  up <- unpack(th, P)
  tb <- up$rest[1]
  g <- up$rest[-1]
  if (factors) {
    L <- up$T
    L[upper.tri(L)] <- 0
    tb <- tb^2
    if (tb <= 0) return(-1e10)
    r2 <- normrulefactor(L, n2)
  } else {
    if (!all(eigen(up$T, symmetric = TRUE)$values > 0) || tb <= 0) return(-1e10)
    r2 <- normrule(up$T, n2)
  }
  gq <- gauss.quad(n3, "hermite")
  N2 <- length(r2$lw)
  # One term per level-3 unit, spread over getOption("mc.cores") processes.
  unit <- function(k) {
    dk <- dat[dat$l3 == k, ]
    units <- lapply(unique(dk$l2), function(j) {
      dj <- dk[dk$l2 == j, ]
      D <- design(dj, slope)
      list(dj = dj, D = D, fix = as.vector(D$X %*% g), zr = D$Z2 %*% t(r2$pts))
    })
    # ln of the integrand over u (prior included) at the values u.
    h <- function(u) {
      N3 <- length(u)
      i2 <- rep(seq_len(N2), N3)
      i3 <- rep(seq_len(N3), each = N2)
      lk <- dnorm(u, 0, sqrt(tb), log = TRUE)
      for (un in units) {
        zu <- un$D$Z3 %*% t(u)
        eta <- un$fix + un$zr[, i2, drop = FALSE] + zu[, i3, drop = FALSE]
        L <- matrix(loglik1(kind, un$dj$y, un$dj$m, eta), N2, N3) + r2$lw
        m <- apply(L, 2, max)
        lk <- lk + m + log(colSums(exp(L - rep(m, each = N2))))
      }
      lk
    }
    sd0 <- sqrt(tb)
    uhat <- optimize(h, c(-8, 8) * sd0, maximum = TRUE, tol = 1e-10)$maximum
    e <- 1e-3 * sd0
    curv <- (h(uhat + e) - 2 * h(uhat) + h(uhat - e)) / e^2
    s <- 1 / sqrt(-curv)
    u <- uhat + sqrt(2) * s * gq$nodes
    lse(h(u) + log(gq$weights) + gq$nodes^2) + log(sqrt(2) * s)
  }
  sum(unlist(parallel::mclapply(unique(dat$l3), unit, mc.cores = getOption("mc.cores", 1L))))
}
