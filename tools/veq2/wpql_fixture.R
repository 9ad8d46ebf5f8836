# Reference values of weighted two-level penalized quasi-likelihood fits (veq2, full maximum
# likelihood, dispersion fixed at 1), with level-1 and level-2 sampling weights.
#
# Data (seeded here), written to tests/data/veq2/wpql.csv with columns unit, y, x, v1, yo, yp, w, v2:
# 40 units of 8 to 18 records; y Bernoulli, yo ordinal with 3 categories, yp a Poisson count; v1 a
# level-1 and v2 a level-2 sampling weight; x at level 1, w at level 2.
#
# Weights as the program normalises them: v1 relative to its unit mean, times the unit's v2
# relative to the mean over units, then scaled to mean 1 over all records (w_i); w2_j is the
# unit's normalised v2.
#
# Each macro step forms, per record i, the working outcome z_i (h values) and the level-1 weight
# matrix R_i (h x h) from the linear predictor: Bernoulli z = eta + (y - mu) / v, R = v with
# v = mu (1 - mu); Poisson the same with mu = exp(eta), v = mu; ordinal (cumulative logits P_k) z_k = eta_k + (I(y <= c_k) - P_k) / (P_k (1 - P_k)),
# R the inverse of the covariance 1 / ((1 - P_min(k,l)) P_max(k,l)). The weighted working model is
# the one the program's weighted runs fit: per unit, with D_i the record's fixed design (h x F) and
# Z_i its random design (h x f),
#   A_j = sum w_i Z'R Z / w2_j,  b_j = sum w_i Z'R z / sqrt(w2_j),  U_j = sum w_i Z'R D / sqrt(w2_j),
#   pooled Sxx = sum w_i D'R D, Sxy = sum w_i D'R z, Syy = sum w_i z'R z,
# and the log-likelihood (dispersion 1)
#   0.5 (-sum log det(A_j + T^-1) - J log det T - Ee),  Ee = Syy - 2 g'Sxy + g'Sxx g - sum r_j'C_j r_j,
#   C_j = (A_j + T^-1)^-1, r_j = b_j - U_j g, gamma g by GLS,
# maximised over T. The unit's random effects in the next linear predictor are the posterior
# means C_j r_j / sqrt(w2_j) (the record weights relative to the unit's weight). The loop runs to
# its fixed point (unit-specific estimates). For the Bernoulli and Poisson models the
# population-average pass then forms the working data once more from eta = (x'W_j gamma)
# (1 + c z'T z)^(-f/2), c = 0.3458429735 (Bernoulli), or x'W_j gamma + z'T z / 2 (Poisson), and
# takes gamma by GLS at the unit-specific T.
#
# Standard errors: model-based Vg = (Sxx - sum U'C U)^-1; weighted (the tables of a weighted run)
# Vg (S + M) Vg with S = sum w2_j Y_j'T^-1 Y_j, Y_j = C_j U_j, and M = sum w_i^2 D'R D
# - sum (Y_j'K_j + K_j'Y_j) + sum Y_j'E_j Y_j, E_j = sum w_i^2 Z'R Z / w2_j,
# K_j = sum w_i^2 Z'R D / sqrt(w2_j); robust Vg (sum s_j s_j') Vg with the unit score
# s_j = sum w_i D'R (z - D g - Z u_j), u_j the posterior mean above.
#
# Run by hand from the repository root: Rscript tools/veq2/wpql_fixture.R
# Writes tests/data/veq2/wpql.csv and tests/data/veq2/wpql.ref.
set.seed(3541)
J <- 40
nj <- sample(8:18, J, replace = TRUE)
unit <- rep(1:J, nj)
N <- length(unit)
w <- round(rnorm(J), 3)
u0 <- rnorm(J, sd = 0.9); u1 <- rnorm(J, sd = 0.5)
x <- round(rnorm(N), 3)
eta <- 0.3 + 0.6 * w[unit] + u0[unit] + (0.8 + u1[unit]) * x
y <- as.numeric(runif(N) < plogis(eta))
lp <- 0.7 * x + 0.4 * w[unit] + u0[unit]
vv <- runif(N)
yo <- 1 + (vv > plogis(-0.5 - lp)) + (vv > plogis(1.0 - lp))
v1 <- round(runif(N, 0.4, 2.2), 3)
v2 <- round(runif(J, 0.3, 3), 3)
yp <- rpois(N, exp(-0.2 + 0.3 * w[unit] + 0.6 * u0[unit] + 0.4 * x))
write.csv(data.frame(unit = unit, y = y, x = x, v1 = v1, yo = yo, yp = yp, w = w[unit], v2 = v2[unit]),
          "tests/data/veq2/wpql.csv", row.names = FALSE)

l2w <- v2 / mean(v2)
wi <- unlist(lapply(1:J, function(j) { a <- v1[unit == j]; a / mean(a) * l2w[j] }))
wi <- wi / mean(wi)
units <- split(1:N, unit)

# One fit of the weighted working model. wd: per record list(z, R); D, Z: per record designs.
fitworking <- function(wd, D, Z, f, th) {
  F <- ncol(D[[1]])
  prod <- lapply(1:J, function(j) {
    p <- list(A = 0, b = 0, U = 0, Sxx = 0, Sxy = 0, yy = 0, E = 0, K = 0, M = 0)
    for (i in units[[j]]) {
      R <- wd[[i]]$R; z <- wd[[i]]$z; Di <- D[[i]]; Zi <- Z[[i]]; a <- wi[i]
      p$A <- p$A + a * t(Zi) %*% R %*% Zi; p$b <- p$b + a * t(Zi) %*% R %*% z
      p$U <- p$U + a * t(Zi) %*% R %*% Di; p$Sxx <- p$Sxx + a * t(Di) %*% R %*% Di
      p$Sxy <- p$Sxy + a * t(Di) %*% R %*% z; p$yy <- p$yy + a * sum(z * (R %*% z))
      p$E <- p$E + a^2 * t(Zi) %*% R %*% Zi; p$K <- p$K + a^2 * t(Zi) %*% R %*% Di
      p$M <- p$M + a^2 * t(Di) %*% R %*% Di
    }
    s <- l2w[j]
    p$A <- p$A / s; p$b <- p$b / sqrt(s); p$U <- p$U / sqrt(s); p$E <- p$E / s; p$K <- p$K / sqrt(s)
    p
  })
  Sxx <- Reduce(`+`, lapply(prod, `[[`, "Sxx")); Sxy <- Reduce(`+`, lapply(prod, `[[`, "Sxy"))
  Syy <- sum(sapply(prod, `[[`, "yy"))
  gls <- function(T) {
    Ti <- solve(T); M <- Sxx; v <- Sxy; ld <- 0; C <- list()
    for (j in 1:J) {
      P <- prod[[j]]; Cj <- solve(P$A + Ti); C[[j]] <- Cj
      ld <- ld + as.numeric(determinant(P$A + Ti)$modulus)
      M <- M - t(P$U) %*% Cj %*% P$U; v <- v - t(P$U) %*% Cj %*% P$b
    }
    Vg <- solve(M); g <- drop(Vg %*% v)
    Ee <- Syy - 2 * sum(g * Sxy) + drop(t(g) %*% Sxx %*% g)
    for (j in 1:J) { r <- prod[[j]]$b - prod[[j]]$U %*% g; Ee <- Ee - drop(t(r) %*% C[[j]] %*% r) }
    list(ll = 0.5 * (-ld - J * as.numeric(determinant(T)$modulus) - Ee), g = g, Vg = Vg, C = C, Ti = Ti)
  }
  Tm <- function(th) { L <- matrix(0, f, f); L[lower.tri(L, diag = TRUE)] <- th; diag(L) <- exp(diag(L)); L %*% t(L) }
  obj <- function(th) tryCatch(-gls(Tm(th))$ll, error = function(e) 1e10)
  if (!is.null(th)) {
    for (k in 1:2) {
      th <- optim(th, obj, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))$par
      th <- nlminb(th, obj, control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))$par
    }
  }
  list(prod = prod, gls = gls, T = if (is.null(th)) NULL else Tm(th), th = th, Sxx = Sxx)
}

# Estimates and the three dispersions of gamma at T.
results <- function(fw, T) {
  r <- fw$gls(T)
  F <- length(r$g)
  S <- matrix(0, F, F); M <- Reduce(`+`, lapply(fw$prod, `[[`, "M")); Rb <- matrix(0, F, F); um <- list()
  for (j in 1:J) {
    P <- fw$prod[[j]]; Y <- r$C[[j]] %*% P$U
    S <- S + l2w[j] * t(Y) %*% r$Ti %*% Y
    M <- M - t(Y) %*% P$K - t(P$K) %*% Y + t(Y) %*% P$E %*% Y
    ustar <- r$C[[j]] %*% (P$b - P$U %*% r$g) / sqrt(l2w[j]); um[[j]] <- drop(ustar)
    # Unit score: sqrt(w2) (b - U g) is sum w_i Z'R (z - D g); the fixed part likewise.
    sj <- (fw$prod[[j]]$Sxy0 - fw$prod[[j]]$Sxx0 %*% r$g) - sqrt(l2w[j]) * t(P$U) %*% ustar
    Rb <- Rb + sj %*% t(sj)
  }
  list(g = r$g, Vg = r$Vg, Vw = r$Vg %*% (S + M) %*% r$Vg, Vr = r$Vg %*% Rb %*% r$Vg, u = um, ll = r$ll)
}

addunitfixed <- function(fw, wd, D) {
  for (j in 1:J) {
    a <- 0; b <- 0
    for (i in units[[j]]) { a <- a + wi[i] * t(D[[i]]) %*% wd[[i]]$R %*% D[[i]]; b <- b + wi[i] * t(D[[i]]) %*% wd[[i]]$R %*% wd[[i]]$z }
    fw$prod[[j]]$Sxx0 <- a; fw$prod[[j]]$Sxy0 <- b
  }
  fw
}

bernwork <- function(eta) lapply(1:N, function(i) {
  mu <- plogis(eta[[i]]); v <- mu * (1 - mu)
  list(z = eta[[i]] + (y[i] - mu) / v, R = matrix(v, 1, 1))
})
poiswork <- function(eta) lapply(1:N, function(i) {
  mu <- exp(eta[[i]])
  list(z = eta[[i]] + (yp[i] - mu) / mu, R = matrix(mu, 1, 1))
})
ordwork <- function(eta) lapply(1:N, function(i) {
  P <- plogis(eta[[i]]); ind <- c(yo[i] <= 1, yo[i] <= 2) * 1
  h <- length(P); Cv <- matrix(0, h, h)
  for (k in 1:h) for (l in 1:h) Cv[k, l] <- 1 / ((1 - P[min(k, l)]) * P[max(k, l)])
  list(z = eta[[i]] + (ind - P) / (P * (1 - P)), R = solve(Cv))
})

pqlloop <- function(work, D, Z, f, eta) {
  th <- rep(0, f * (f + 1) / 2); old <- Inf
  for (it in 1:300) {
    wd <- work(eta)
    fw <- addunitfixed(fitworking(wd, D, Z, f, th), wd, D)
    th <- fw$th
    res <- results(fw, fw$T)
    eta <- lapply(1:N, function(i) drop(D[[i]] %*% res$g + Z[[i]] %*% res$u[[unit[i]]]))
    now <- c(res$g, fw$T[lower.tri(fw$T, diag = TRUE)])
    change <- max(abs(now - old)); old <- now
    if (change < 1e-10) break
  }
  cat("macro steps", it, "last change", change, "\n")
  list(res = res, T = fw$T, fw = fw)
}

out <- c("# made by tools/veq2/wpql_fixture.R")
put <- function(key, v) out <<- c(out, paste(key, paste(sprintf("%.12g", as.numeric(v)), collapse = " ")))
se <- function(V) sqrt(diag(V))

# Bernoulli: Y = B0 + B1 X; B0 = G00 + G01 W + u0; B1 = G10 + u1.
Db <- lapply(1:N, function(i) matrix(c(1, w[unit[i]], x[i]), 1))
Zb <- lapply(1:N, function(i) matrix(c(1, x[i]), 1))
us <- pqlloop(bernwork, Db, Zb, 2, as.list(qlogis((y + 0.5) / 2)))
put("bern_us_gamma", us$res$g); put("bern_us_se", se(us$res$Vg)); put("bern_us_wse", se(us$res$Vw))
put("bern_us_rse", se(us$res$Vr)); put("bern_us_tau", us$T[lower.tri(us$T, diag = TRUE)])
qz <- sapply(1:N, function(i) drop(Zb[[i]] %*% us$T %*% t(Zb[[i]])))
etapa <- lapply(1:N, function(i) drop(Db[[i]] %*% us$res$g) * (1 + 0.3458429735 * qz[i])^(-2 / 2))
wd <- bernwork(etapa)
fw <- addunitfixed(fitworking(wd, Db, Zb, 2, NULL), wd, Db)
pa <- results(fw, us$T)
put("bern_pa_gamma", pa$g); put("bern_pa_se", se(pa$Vg)); put("bern_pa_wse", se(pa$Vw)); put("bern_pa_rse", se(pa$Vr))

# Poisson: YP = B0 + B1 X; B0 = G00 + G01 W + u0; B1 = G10.
Zp <- lapply(1:N, function(i) matrix(1, 1, 1))
pus <- pqlloop(poiswork, Db, Zp, 1, as.list(log(yp + 0.5)))
put("pois_us_gamma", pus$res$g); put("pois_us_se", se(pus$res$Vg)); put("pois_us_wse", se(pus$res$Vw))
put("pois_us_rse", se(pus$res$Vr)); put("pois_us_tau", pus$T)
etapa <- lapply(1:N, function(i) drop(Db[[i]] %*% pus$res$g) + 0.5 * pus$T[1, 1])
wd <- poiswork(etapa)
fw <- addunitfixed(fitworking(wd, Db, Zp, 1, NULL), wd, Db)
pa <- results(fw, pus$T)
put("pois_pa_gamma", pa$g); put("pois_pa_se", se(pa$Vg)); put("pois_pa_wse", se(pa$Vw)); put("pois_pa_rse", se(pa$Vr))

# Ordinal, 3 categories: logit P(y <= c_k) = B0 + d_k + B1 x; B0 = G00 + G01 w + u0, B1 = G10,
# d_1 = G20.
Do <- lapply(1:N, function(i) rbind(c(1, w[unit[i]], x[i], 0), c(1, w[unit[i]], x[i], 1)))
Zo <- lapply(1:N, function(i) matrix(1, 2, 1))
ord <- pqlloop(ordwork, Do, Zo, 1, rep(list(qlogis(c(1, 2) / 3)), N))
put("ord_gamma", ord$res$g); put("ord_se", se(ord$res$Vg)); put("ord_wse", se(ord$res$Vw))
put("ord_rse", se(ord$res$Vr)); put("ord_tau", ord$T)
writeLines(out, "tests/data/veq2/wpql.ref")
