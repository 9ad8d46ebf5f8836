# Inputs and reference values of the VEQ3 sampling-weight tests.
#
# 1. A three-level data set (columns l3, l2, y, x, w1, w2, z3, w3: level-1 Y, X, W1; level-2 W2;
#    level-3 Z3, W3), written to tests/data/veq3/weights.csv.
# 2. The normalised weights of every allowed combination of level-1, level-2 and level-3 weight
#    variables, computed from their definitions: W(k) = w3_k / mean(w3) (or, without a level-3
#    variable, the unit's mean level-2 weight, or its mean level-1 weight per level-2 unit);
#    W(j|k) = the unit's level-2 weight relative to the units of its level-3 unit; W(i|jk) = the
#    record's level-1 weight (relative to its level-2 unit's mean, except with level-1 and
#    level-2 weights only) relative to the records of its level-3 unit. l3 = W(k), l2 =
#    W(j|k) W(k), l1 = W(i|jk) W(j|k) W(k), each scaled to mean 1. One more case drops the
#    records of level-2 unit 1003 (a missing Y) before the weights are formed.
# 3. Weighted fits (all three weights; the level-2 weight alone) of the model
#       Y = pi0 + pi1 X + e, pi0 = b00 + r0, pi1 = b10 + r1, b00 = g000 + g001 Z3 + u00, b10 = g100
#    from the weighted products: every record multiplied by sqrt(l1), all cross-products
#    (per level-2 unit, per level-3 unit and of the fixed effects) those of the weighted
#    records. The estimates are the fixed
#    point of EM on those products, with the posterior of all random effects of a level-3 unit
#    formed as one dense Gaussian (its joint precision matrix); the script checks that the
#    point is a stationary point of the log-likelihood of the products (a Gaussian integral).
#    The weighted covariance of the gammas is G S G, G the GLS covariance and S the sum over
#    the records of the weighted fixed-effect score terms, formed record by record:
#       sigma2 sum_i (g_i - R_k h_i)(g_i - R_k h_i)' + sigma2^2 w2_j (R_j - R_k I_j) T_pi^-1 (..)'
#       + sigma2^2 w3_k R_k T_beta^-1 R_k'
#    with g_i = w_i[(AW)'x_i - R_j x_i], h_i = w_i[A'x_i - I_j x_i], R_j = (CAW_j)' M_j^-1,
#    I_j = CA_j' M_j^-1, R_k = E_k D_k^-1.
#
# Run from the repository root:  Rscript tools/veq3/veq3_weights_fixture.R
# Writes tests/data/veq3/weights.csv and tests/data/veq3/weights.ref.
set.seed(2611)
K <- 10
nj <- sample(4:6, K, replace = TRUE)
l3 <- rep(seq_len(K), nj)
J <- length(l3)
nrec <- sample(4:8, J, replace = TRUE)
l2 <- rep(seq_len(J), nrec)
r3 <- l3[l2]
N <- length(l2)
z3 <- round(rnorm(K), 3)
w3 <- round(runif(K, 0.5, 3), 3)
w2 <- round(runif(J, 0.2, 4), 3)
x <- round(rnorm(N), 3)
w1 <- round(runif(N, 0.3, 2.5), 3)
u <- rnorm(K, sd = 0.7)
r0 <- rnorm(J, sd = 0.6)
r1 <- rnorm(J, sd = 0.3)
y <- round(2 + 0.6 * z3[r3] + u[r3] + r0[l2] + (0.8 + r1[l2]) * x + rnorm(N, sd = 0.9), 3)
d <- data.frame(l3 = 100 + r3, l2 = 1000 + l2, y = y, x = x, w1 = w1, w2 = w2[l2], z3 = z3[r3], w3 = w3[r3])
write.csv(d, "tests/data/veq3/weights.csv", row.names = FALSE)

# --- Normalised weights -------------------------------------------------------------------
normalise <- function(d, u1, u2, u3) {
  k <- match(d$l3, unique(d$l3))
  j <- match(d$l2, unique(d$l2))
  kj <- k[!duplicated(j)]
  m1 <- as.vector(tapply(d$w1, j, mean))  # mean level-1 weight of each level-2 unit
  v2 <- d$w2[!duplicated(j)]
  Kall <- length(unique(d$l3))
  if (u3) Wk <- d$w3[!duplicated(k)]
  else if (u2) Wk <- as.vector(tapply(v2, kj, mean))
  else if (u1) Wk <- as.vector(tapply(m1, kj, mean))
  else Wk <- rep(1, Kall)
  Wk <- Wk / mean(Wk)
  raw2 <- if (u2) v2 else if (u1) m1 else rep(1, length(v2))
  Wjk <- raw2 / ave(raw2, kj)
  raw1 <- if (!u1) rep(1, nrow(d)) else if (u2 && !u3) d$w1 else d$w1 / m1[j]
  Wijk <- raw1 / ave(raw1, k)
  l2w <- Wjk * Wk[kj]
  l1w <- Wijk * l2w[j]
  list(l1 = l1w / mean(l1w), l2 = l2w / mean(l2w), l3 = Wk)
}
cases <- list(c(1, 1, 1), c(1, 1, 0), c(1, 0, 0), c(0, 1, 1), c(0, 1, 0), c(0, 0, 1))
out <- file("tests/data/veq3/weights.ref", "w")
writeLines("# made by tools/veq3/veq3_weights_fixture.R", out)
put <- function(tag, v) writeLines(paste(tag, paste(sprintf("%.15g", as.vector(v)), collapse = " ")), out)
for (c in cases) {
  tag <- paste0("norm", paste(c, collapse = ""))
  w <- normalise(d, c[1], c[2], c[3])
  put(paste0(tag, "_l1"), w$l1)
  put(paste0(tag, "_l2"), w$l2)
  put(paste0(tag, "_l3"), w$l3)
}
w <- normalise(d[d$l2 != 1003, ], 1, 1, 1)
put("normdrop_l1", w$l1)
put("normdrop_l2", w$l2)
put("normdrop_l3", w$l3)

# --- Weighted fits -------------------------------------------------------------------------
P <- 2; Q <- 1; F <- 3
A <- diag(2)                       # level-2 design: b00 and b10, no level-2 predictors
AR <- A[, 1, drop = FALSE]         # the random level-2 term (b00)
Wk <- function(z) rbind(c(1, z, 0), c(0, 0, 1))

products <- function(d, wt) {
  k <- match(d$l3, unique(d$l3)); j <- match(d$l2, unique(d$l2))
  units <- lapply(seq_len(max(k)), function(kk) {
    W <- Wk(d$z3[k == kk][1]); AW <- A %*% W
    w3k <- wt$l3[kk]
    js <- unique(j[k == kk])
    S <- 0; s <- 0; SW <- 0; G <- 0; g <- 0; yy <- 0; n <- 0
    l2u <- lapply(js, function(jj) {
      rows <- which(j == jj); wi <- wt$l1[rows]; w2j <- wt$l2[jj]
      X <- cbind(1, d$x[rows]) * sqrt(wi); yv <- d$y[rows] * sqrt(wi)
      C0 <- crossprod(X); b0 <- crossprod(X, yv)
      list(C = C0, b = b0, CA = C0 %*% AR, CAW = C0 %*% AW,
           C0 = C0, b0 = b0, yy = sum(yv^2), n = length(rows), w2 = w2j,
           Xw = cbind(1, d$x[rows]) * wi)
    })
    for (p in l2u) {
      S <- S + t(AR) %*% p$C0 %*% AR; s <- s + t(AR) %*% p$b0
      SW <- SW + t(AR) %*% p$C0 %*% AW
      G <- G + t(AW) %*% p$C0 %*% AW; g <- g + t(AW) %*% p$b0
      yy <- yy + p$yy; n <- n + p$n
    }
    list(S = S, s = s, SW = SW, G = G, g = g, yy = yy, n = n, w3 = w3k, AW = AW, l2 = l2u)
  })
  units
}

# Log-likelihood of the products: per level-3 unit the Gaussian integral over (r_1..r_J, u).
loglik <- function(units, s2, Tp, Tb, gam) {
  L <- 0
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  for (U in units) {
    Jk <- length(U$l2); dim <- Jk * P + Q
    Lam <- matrix(0, dim, dim); h <- numeric(dim)
    for (a in seq_len(Jk)) {
      p <- U$l2[[a]]; ix <- (a - 1) * P + 1:P
      Lam[ix, ix] <- p$C / s2 + Tpi
      Lam[ix, Jk * P + 1:Q] <- p$CA / s2
      Lam[Jk * P + 1:Q, ix] <- t(p$CA) / s2
      h[ix] <- (p$b - p$CAW %*% gam) / s2
    }
    iu <- Jk * P + 1:Q
    Lam[iu, iu] <- U$S / s2 + Tbi
    h[iu] <- (U$s - U$SW %*% gam) / s2
    e0 <- U$yy - 2 * sum(gam * U$g) + drop(t(gam) %*% U$G %*% gam)
    ch <- chol(Lam)
    L <- L - U$n / 2 * log(2 * pi * s2) - Jk / 2 * determinant(Tp)$modulus - determinant(Tb)$modulus / 2 -
      sum(log(diag(ch))) + 0.5 * sum(h * backsolve(ch, forwardsolve(t(ch), h))) - e0 / (2 * s2)
  }
  as.numeric(L)
}

# GLS information and covariance at the variance components (G = its inverse, divided by sigma2).
gls <- function(units, s2, Tp, Tb) {
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  Gs <- 0; gs <- 0
  for (U in units) {
    D <- U$S + s2 * Tbi; E <- U$SW; sh <- U$s; Gk <- U$G; gk <- U$g
    for (p in U$l2) {
      Mi <- solve(p$C + s2 * Tpi)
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

# The weighted covariance, record by record.
wcov <- function(units, s2, Tp, Tb, G) {
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  Sig <- matrix(0, F, F)
  for (U in units) {
    D <- U$S + s2 * Tbi; E <- t(U$SW)
    parts <- lapply(U$l2, function(p) {
      Mi <- solve(p$C + s2 * Tpi)
      list(R = t(p$CAW) %*% Mi, I = t(p$CA) %*% Mi, p = p, Mi = Mi)
    })
    for (q in parts) {
      D <- D - t(q$p$CA) %*% q$Mi %*% q$p$CA
      E <- E - q$R %*% q$p$CA  # R_j B_j' with B_j = CA_j'
    }
    Rk <- E %*% solve(D)
    for (q in parts) {
      p <- q$p
      for (i in seq_len(nrow(p$Xw))) {
        xw <- p$Xw[i, ]
        gi <- t(U$AW) %*% xw - q$R %*% xw
        hi <- t(AR) %*% xw - q$I %*% xw
        v <- gi - Rk %*% hi
        Sig <- Sig + s2 * v %*% t(v)
      }
      B <- q$R - Rk %*% q$I
      Sig <- Sig + s2^2 * p$w2 * B %*% Tpi %*% t(B)
    }
    Sig <- Sig + s2^2 * U$w3 * Rk %*% Tbi %*% t(Rk)
  }
  G %*% Sig %*% G
}

# One EM step from the dense posterior of (r_1..r_J, u) of every level-3 unit: gammas by GLS at
# the current variance components, then sigma2, tau(pi) and tau(beta) from the posterior
# moments of the complete-data sums.
emstep <- function(units, s2, Tp, Tb) {
  gam <- gls(units, s2, Tp, Tb)$gam
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  Sp <- 0; Sb <- 0; ee <- 0; Jn <- 0; Kn <- 0; Nn <- 0
  for (U in units) {
    Jk <- length(U$l2); dim <- Jk * P + Q
    Om <- matrix(0, dim, dim); h <- numeric(dim)
    for (a in seq_len(Jk)) {
      p <- U$l2[[a]]; ix <- (a - 1) * P + 1:P
      Om[ix, ix] <- p$C
      Om[ix, Jk * P + 1:Q] <- p$CA
      Om[Jk * P + 1:Q, ix] <- t(p$CA)
      h[ix] <- p$b - p$CAW %*% gam
    }
    iu <- Jk * P + 1:Q
    Om[iu, iu] <- U$S
    h[iu] <- U$s - U$SW %*% gam
    prior <- matrix(0, dim, dim)
    for (a in seq_len(Jk)) prior[(a - 1) * P + 1:P, (a - 1) * P + 1:P] <- Tpi
    prior[iu, iu] <- Tbi
    V <- solve(Om / s2 + prior)          # posterior covariance
    z <- drop(V %*% h) / s2              # posterior mean
    e0 <- U$yy - 2 * sum(gam * U$g) + drop(t(gam) %*% U$G %*% gam)
    ee <- ee + e0 - 2 * sum(z * h) + drop(t(z) %*% Om %*% z) + sum(Om * V)
    for (a in seq_len(Jk)) {
      ix <- (a - 1) * P + 1:P
      Sp <- Sp + V[ix, ix] + z[ix] %o% z[ix]
    }
    Sb <- Sb + V[iu, iu] + z[iu] %o% z[iu]
    Jn <- Jn + Jk; Kn <- Kn + 1; Nn <- Nn + U$n
  }
  list(s2 = ee / Nn, Tp = Sp / Jn, Tb = matrix(Sb / Kn, Q, Q), gam = gam)
}

fit <- function(tag, u1, u2, u3) {
  wt <- normalise(d, u1, u2, u3)
  units <- products(d, wt)
  v <- list(s2 = 0.8, Tp = diag(c(0.36, 0.09)), Tb = matrix(0.49))
  for (it in 1:200000) {
    n <- emstep(units, v$s2, v$Tp, v$Tb)
    ch <- max(abs(c(n$s2 - v$s2, n$Tp - v$Tp, n$Tb - v$Tb)))
    v <- n
    if (ch < 1e-13) break
  }
  g <- gls(units, v$s2, v$Tp, v$Tb)
  L <- loglik(units, v$s2, v$Tp, v$Tb, g$gam)
  # The EM fixed point is a stationary point of the log-likelihood of the products.
  th <- c(log(v$s2), v$Tp[1, 1], v$Tp[2, 1], v$Tp[2, 2], v$Tb[1, 1], g$gam)
  ll <- function(th) loglik(units, exp(th[1]), matrix(th[c(2, 3, 3, 4)], 2), matrix(th[5]), th[6:8])
  grad <- numDeriv::grad(ll, th)
  cat(tag, "EM iterations", it, "loglik", L, "max |gradient|", max(abs(grad)), "\n")
  put(paste0(tag, "_gamma"), g$gam)
  put(paste0(tag, "_sigma2"), v$s2)
  put(paste0(tag, "_taupi"), v$Tp)
  put(paste0(tag, "_taubeta"), v$Tb)
  put(paste0(tag, "_loglik"), L)
  put(paste0(tag, "_gamcov"), g$G)
  put(paste0(tag, "_wgamcov"), wcov(units, v$s2, v$Tp, v$Tb, g$G))
}
fit("fit111", 1, 1, 1)
fit("fit010", 0, 1, 0)
close(out)
