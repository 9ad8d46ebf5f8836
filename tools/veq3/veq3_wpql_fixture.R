# Reference values of weighted three-level penalized quasi-likelihood fits (Bernoulli outcome,
# dispersion fixed at 1).
#
# Data: tests/data/veq3/pql3_bern.csv (made by veq3_pql_fixtures.R) with three sampling-weight
# variables added: V1 per record, V2 per level-2 unit and V3 per level-3 unit (seeded here),
# written to tests/data/veq3/wpql3_bern.csv (columns l3, l2, y, x, w2, z3, v1, v2, v3).
#
# Model: Y on X; the intercept on W2 at level 2 and on Z3 at level 3; random intercepts at levels
# 2 and 3 and a random X slope at level 2. Gammas in the program's order: INTRCPT3 and Z3 of the
# intercept, W2, X.
#
# Weights: normalised as the weights fixture (tools/veq3/veq3_weights_fixture.R) computes them:
# l1 = W(i|jk) W(j|k) W(k), l2 = W(j|k) W(k), l3 = W(k), each with mean 1.
#
# Each macro step rebuilds the working outcome z = eta + (y - mu) / v and the working weight
# v = mu (1 - mu) of every record from the linear predictor eta, and fits the working model
#    z = X gamma + Z2 r_j + Z3 u_k + e,  var(e) = 1 / v
# with every record multiplied by sqrt(l1 v): the likelihood of these weighted records with the
# dispersion fixed at 1 is maximised over TauPi and TauBeta (gamma by GLS), with the posterior of
# all random effects of a level-3 unit formed as one dense Gaussian. eta = X gamma + the
# posterior means. The loop runs until eta stops changing (unit-specific estimates), then the
# working data are formed once more from the population-average linear predictor
#    eta = (X gamma) ((1 + c2 a'TauPi a)(1 + s c'TauBeta c))^(-P/2),  s = c2 / (1 + c2 a'TauPi a)
# (a the record's level-2 random row, c its level-3 random row, P = 2, c2 = 0.3458429735), whose
# gamma is the GLS estimate at the unit-specific taus (the population-average pass keeps them).
#
# The weighted covariance of the gammas is G S G, G the GLS covariance and S the sum of the
# weighted fixed-effect score terms, record by record (score row of a record: its design row times
# l1 sqrt(v)):
#    sum_i (g_i - R_k h_i)(g_i - R_k h_i)' + w2_j (R_j - R_k I_j) T_pi^-1 (..)' + w3_k R_k T_beta^-1 R_k'
#
# Run by hand from the repository root: Rscript tools/veq3/veq3_wpql_fixture.R
# Writes tests/data/veq3/wpql3_bern.csv and tests/data/veq3/wpql3_bern.ref.
out <- "tests/data/veq3"
d0 <- read.csv(file.path(out, "pql3_bern.csv"))
set.seed(2627)
K <- length(unique(d0$l3))
J <- length(unique(d0$l2))
v2 <- round(runif(J, 0.3, 3), 3)
v3 <- round(runif(K, 0.5, 2.5), 3)
d <- data.frame(l3 = d0$l3, l2 = d0$l2, y = d0$y, x = d0$x, w2 = d0$w2, z3 = d0$z3,
                v1 = round(runif(nrow(d0), 0.4, 2.2), 3),
                v2 = v2[match(d0$l2, unique(d0$l2))], v3 = v3[match(d0$l3, unique(d0$l3))])
write.csv(d, file.path(out, "wpql3_bern.csv"), row.names = FALSE)

normalise <- function(d, u1, u2, u3) {
  k <- match(d$l3, unique(d$l3))
  j <- match(d$l2, unique(d$l2))
  kj <- k[!duplicated(j)]
  m1 <- as.vector(tapply(d$v1, j, mean))
  w2 <- d$v2[!duplicated(j)]
  Kall <- length(unique(d$l3))
  if (u3) Wk <- d$v3[!duplicated(k)]
  else if (u2) Wk <- as.vector(tapply(w2, kj, mean))
  else if (u1) Wk <- as.vector(tapply(m1, kj, mean))
  else Wk <- rep(1, Kall)
  Wk <- Wk / mean(Wk)
  raw2 <- if (u2) w2 else if (u1) m1 else rep(1, length(w2))
  Wjk <- raw2 / ave(raw2, kj)
  raw1 <- if (!u1) rep(1, nrow(d)) else if (u2 && !u3) d$v1 else d$v1 / m1[j]
  Wijk <- raw1 / ave(raw1, k)
  l2w <- Wjk * Wk[kj]
  l1w <- Wijk * l2w[j]
  list(l1 = l1w / mean(l1w), l2 = l2w / mean(l2w), l3 = Wk)
}

Xf <- cbind(1, d$z3, d$w2, d$x)   # fixed design
Z2 <- cbind(1, d$x)               # level-2 random design
Z3 <- matrix(1, nrow(d), 1)       # level-3 random design
P <- 2; Q <- 1; F <- 4
kk <- match(d$l3, unique(d$l3))
jj <- match(d$l2, unique(d$l2))

# Per level-3 unit: the records of each of its level-2 units.
layout <- lapply(seq_len(max(kk)), function(k) lapply(unique(jj[kk == k]), function(j) which(jj == j)))

# Products of the records multiplied by sqrt(l1 v), and the score rows (design times l1 sqrt(v)).
products <- function(z, v, wt) {
  m <- sqrt(wt$l1 * v)
  lapply(seq_along(layout), function(k) {
    l2u <- lapply(layout[[k]], function(rows) {
      A <- Z2[rows, , drop = FALSE] * m[rows]; B <- Z3[rows, , drop = FALSE] * m[rows]
      X <- Xf[rows, , drop = FALSE] * m[rows]; y <- z[rows] * m[rows]
      s <- wt$l1[rows] * sqrt(v[rows])
      list(C = crossprod(A), CA = crossprod(A, B), CAW = crossprod(A, X), b = crossprod(A, y),
           S = crossprod(B), SW = crossprod(B, X), s = crossprod(B, y), G = crossprod(X), g = crossprod(X, y),
           yy = sum(y^2), n = length(rows), w2 = wt$l2[jj[rows[1]]],
           fs = Xf[rows, , drop = FALSE] * s, as = Z2[rows, , drop = FALSE] * s, cs = Z3[rows, , drop = FALSE] * s)
    })
    Reduce(function(a, p) { for (nm in c("S", "SW", "s", "G", "g", "yy", "n")) a[[nm]] <- a[[nm]] + p[[nm]]; a },
           l2u, list(S = 0, SW = 0, s = 0, G = 0, g = 0, yy = 0, n = 0, l2 = l2u, w3 = wt$l3[k]))
  })
}

gls <- function(units, Tp, Tb) {
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  Gs <- 0; gs <- 0
  for (U in units) {
    D <- U$S + Tbi; E <- U$SW; sh <- U$s; Gk <- U$G; gk <- U$g
    for (p in U$l2) {
      Mi <- solve(p$C + Tpi)
      D <- D - t(p$CA) %*% Mi %*% p$CA
      E <- E - t(p$CA) %*% Mi %*% p$CAW
      sh <- sh - t(p$CA) %*% Mi %*% p$b
      Gk <- Gk - t(p$CAW) %*% Mi %*% p$CAW
      gk <- gk - t(p$CAW) %*% Mi %*% p$b
    }
    Di <- solve(D)
    Gs <- Gs + Gk - t(E) %*% Di %*% E
    gs <- gs + gk - t(E) %*% Di %*% sh
  }
  list(G = solve(Gs), gam = drop(solve(Gs, gs)))
}

# Log-likelihood of the weighted records (dispersion 1) and, per level-3 unit, the posterior means
# of (r_1 .. r_J, u).
unitposterior <- function(U, Tp, Tb, gam) {
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  Jk <- length(U$l2); dim <- Jk * P + Q
  Lam <- matrix(0, dim, dim); h <- numeric(dim)
  iu <- Jk * P + 1:Q
  for (a in seq_len(Jk)) {
    p <- U$l2[[a]]; ix <- (a - 1) * P + 1:P
    Lam[ix, ix] <- p$C + Tpi
    Lam[ix, iu] <- p$CA
    Lam[iu, ix] <- t(p$CA)
    h[ix] <- p$b - p$CAW %*% gam
  }
  Lam[iu, iu] <- U$S + Tbi
  h[iu] <- U$s - U$SW %*% gam
  ch <- chol(Lam)
  mean <- backsolve(ch, forwardsolve(t(ch), h))
  e0 <- U$yy - 2 * sum(gam * U$g) + drop(t(gam) %*% U$G %*% gam)
  L <- -U$n / 2 * log(2 * pi) - Jk / 2 * determinant(Tp)$modulus - determinant(Tb)$modulus / 2 -
    sum(log(diag(ch))) + 0.5 * sum(h * mean) - e0 / 2
  list(L = as.numeric(L), mean = mean)
}

# Taus from a Cholesky factor with log diagonals: (log L11, L21, log L22, log sd of u).
mk <- function(th) {
  L <- matrix(c(exp(th[1]), th[2], 0, exp(th[3])), P, P)
  list(Tp = L %*% t(L), Tb = matrix(exp(2 * th[4]), 1, 1))
}
profile <- function(units, th) {
  T <- mk(th)
  r <- tryCatch({
    g <- gls(units, T$Tp, T$Tb)$gam
    sum(vapply(units, function(U) unitposterior(U, T$Tp, T$Tb, g)$L, 0))
  }, error = function(e) -1e300)
  if (!is.finite(r)) -1e300 else r
}

# ML fit of one working model. The likelihood of the records multiplied by sqrt(l1 v) is, up to a
# constant, that of the working model with var(e_i) = 1 / (l1_i v_i): it is maximised here in its
# marginal form (dense V_k per level-3 unit, taus by Cholesky parameters, gamma by GLS);
# eta = X gamma + the posterior means.
units3 <- split(seq_len(nrow(d)), d$l3)
fitworking <- function(z, v, wt, th) {
  w <- wt$l1 * v
  Vk <- function(k, T) {
    V <- diag(1 / w[k], length(k)) + T$Tb[1, 1]
    for (g in split(seq_along(k), d$l2[k])) {
      Xg <- Z2[k[g], , drop = FALSE]
      V[g, g] <- V[g, g] + Xg %*% T$Tp %*% t(Xg)
    }
    V
  }
  parts <- function(T) {
    M <- 0; u <- 0; ld <- 0; Vis <- list()
    for (k in units3) {
      V <- Vk(k, T); ch <- chol(V); Vi <- chol2inv(ch)
      Xk <- Xf[k, , drop = FALSE]
      M <- M + t(Xk) %*% Vi %*% Xk; u <- u + t(Xk) %*% Vi %*% z[k]
      ld <- ld + 2 * sum(log(diag(ch)))
      Vis[[length(Vis) + 1]] <- Vi
    }
    list(M = M, u = u, ld = ld, Vis = Vis)
  }
  crit <- function(th) {
    p <- tryCatch(parts(mk(th)), error = function(e) NULL)
    if (is.null(p)) return(1e300)
    b <- solve(p$M, p$u); q <- 0
    for (i in seq_along(units3)) { k <- units3[[i]]; r <- z[k] - Xf[k, , drop = FALSE] %*% b; q <- q + sum(r * (p$Vis[[i]] %*% r)) }
    p$ld + q
  }
  o <- optim(th, crit, method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))
  o <- optim(o$par, crit, method = "BFGS", control = list(reltol = 1e-15, maxit = 5000))
  T <- mk(o$par); p <- parts(T); G <- solve(p$M); b <- as.numeric(G %*% p$u)
  eta <- numeric(nrow(d))
  for (i in seq_along(units3)) {
    k <- units3[[i]]; e <- p$Vis[[i]] %*% (z[k] - Xf[k, , drop = FALSE] %*% b)
    eta[k] <- Xf[k, , drop = FALSE] %*% b + T$Tb[1, 1] * sum(e)
    for (g in split(seq_along(k), d$l2[k])) {
      Xg <- Z2[k[g], , drop = FALSE]
      eta[k[g]] <- eta[k[g]] + Xg %*% (T$Tp %*% (t(Xg) %*% e[g]))
    }
  }
  list(z = z, v = v, wt = wt, th = o$par, Tp = T$Tp, Tb = T$Tb, gam = b, G = G, eta = eta)
}

# The products of the fit's records; gamma and its covariance again from them (a check of the two
# forms), and the gradient of their log-likelihood at the fit (it must vanish).
checkfit <- function(f) {
  units <- products(f$z, f$v, f$wt)
  g <- gls(units, f$Tp, f$Tb)
  grad <- numDeriv::grad(function(t) profile(units, t), f$th)
  f$units <- units
  f$check <- c(max(abs(g$gam - f$gam)), max(abs(g$G - f$G)), max(abs(grad)))
  f
}

wcov <- function(f) {
  Tpi <- solve(f$Tp); Tbi <- solve(f$Tb)
  Sig <- matrix(0, F, F)
  for (U in f$units) {
    D <- U$S + Tbi; E <- t(U$SW)
    parts <- lapply(U$l2, function(p) {
      Mi <- solve(p$C + Tpi)
      list(R = t(p$CAW) %*% Mi, I = t(p$CA) %*% Mi, p = p, Mi = Mi)
    })
    for (q in parts) {
      D <- D - t(q$p$CA) %*% q$Mi %*% q$p$CA
      E <- E - q$R %*% q$p$CA
    }
    Rk <- E %*% solve(D)
    for (q in parts) {
      p <- q$p
      for (i in seq_len(nrow(p$fs))) {
        gi <- p$fs[i, ] - q$R %*% p$as[i, ]
        hi <- p$cs[i, ] - q$I %*% p$as[i, ]
        e <- gi - Rk %*% hi
        Sig <- Sig + e %*% t(e)
      }
      B <- q$R - Rk %*% q$I
      Sig <- Sig + p$w2 * B %*% Tpi %*% t(B)
    }
    Sig <- Sig + U$w3 * Rk %*% Tbi %*% t(Rk)
  }
  f$G %*% Sig %*% f$G
}

working <- function(eta) {
  mu <- plogis(eta); v <- mu * (1 - mu)
  list(z = eta + (d$y - mu) / v, v = v)
}

kC2 <- 0.3458429735; kC4 <- 0.11960736231932169; kC6 <- 0.04136536583700607

fitcase <- function(tag, u1, u2, u3, con) {
  wt <- normalise(d, u1, u2, u3)
  eta <- qlogis((d$y + 0.5) / 2)
  th <- c(log(0.6), 0, log(0.2), log(0.4))
  for (it in 1:200) {
    w <- working(eta)
    f <- fitworking(w$z, w$v, wt, th)
    th <- f$th
    change <- max(abs(f$eta - eta))
    eta <- f$eta
    if (change < 1e-10) break
  }
  us <- checkfit(f)
  uscov <- wcov(us)
  # Population-average working data from the unit-specific estimates.
  qpi <- rowSums((Z2 %*% us$Tp) * Z2)
  qbeta <- rowSums((Z3 %*% us$Tb) * Z3)
  s <- kC6 * qpi^2 / (kC2 * qpi + 1) + kC2 - kC4 * qpi
  etapa <- drop(Xf %*% us$gam) * ((1 + kC2 * qpi) * (1 + s * qbeta))^(-P / 2)
  w <- working(etapa)
  # The population-average pass keeps the unit-specific taus: gamma by GLS at them.
  pa <- list(Tp = us$Tp, Tb = us$Tb, units = products(w$z, w$v, wt))
  g <- gls(pa$units, pa$Tp, pa$Tb)
  pa$gam <- g$gam
  pa$G <- g$G
  pacov <- wcov(pa)
  cat(tag, "macro steps", it, "last change", change, "checks (gamma, gamcov, gradient)", us$check, "\n")
  lt <- function(m) m[lower.tri(m, diag = TRUE)]
  put <- function(key, x) writeLines(paste(paste0(tag, "_", key), paste(sprintf("%.15g", as.numeric(x)), collapse = " ")), con)
  put("gamma", us$gam)
  put("se", sqrt(diag(uscov)))
  put("gamcov", us$G)
  put("taupi", lt(us$Tp))
  put("taubeta", lt(us$Tb))
  put("pagamma", pa$gam)
  put("pase", sqrt(diag(pacov)))
  put("pagamcov", pa$G)
}

con <- file(file.path(out, "wpql3_bern.ref"), "w")
writeLines("# made by tools/veq3/veq3_wpql_fixture.R", con)
fitcase("w010", 0, 1, 0, con)
fitcase("w111", 1, 1, 1, con)
close(con)
