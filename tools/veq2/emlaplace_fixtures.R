# Reference values of the EM-Laplace stage, kept as fixtures so that the tests need no R. Run
# from the repository root:  Rscript tools/veq2/emlaplace_fixtures.R
#  - eml_bern.csv, eml_pois.csv: random-intercept data, 50 units of 20 records (Poisson with an
#    exposure n); eml_*.ref: lme4::glmer fits with nAGQ = 1 and nAGQ = 25, and at the nAGQ = 25
#    estimates the sixth-order Laplace standard errors: per unit the numDeriv gradient of its
#    Laplace-6 log-likelihood (mode re-solved at every evaluation), the inverse of the sum of
#    their outer products.
#  - eml_terms.ref: the closed-form terms of orders 3 to 6 on a grid of (v, S), the fractions
#    typed in here a second time; and one Poisson unit with its exact log marginal likelihood
#    and posterior mean by integrate.
suppressPackageStartupMessages({ library(lme4); library(numDeriv) })
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.17g", x), collapse = " ")

gendata <- function(seed, J, n, gamma, tau, kind) {
  set.seed(seed)
  unit <- rep(seq_len(J), each = n)
  w <- rep(round(rnorm(J), 4), each = n)
  x <- round(rnorm(J * n), 4)
  u <- rnorm(J, 0, sqrt(tau))
  eta <- gamma[1] + gamma[2] * w + gamma[3] * x + u[unit]
  if (kind == 1) return(data.frame(unit = unit, y = rbinom(J * n, 1, plogis(eta)), x = x, w = w))
  ex <- round(runif(J * n, 0.5, 2), 3)
  data.frame(unit = unit, y = rpois(J * n, ex * exp(eta)), n = ex, x = x, w = w)
}

# Record cumulant derivatives kappa_s = ft b_s(eta), s = 1..6.
kap <- function(eta, kind, ft) {
  if (kind == 2) { m <- ft * exp(eta); return(list(p = m, w = m, w3 = m, w4 = m, w6 = m)) }
  p <- plogis(eta); w <- p * (1 - p); w3 <- w * (1 - 2 * p); w4 <- w * (1 - 6 * w)
  w6 <- w4 * (1 - 12 * w) - 12 * w3^2
  list(p = p, w = w, w3 = w3, w4 = w4, w6 = w6)
}

# One unit's Laplace-6 log-likelihood at theta = (gamma, tau), mode by Newton.
unitl6 <- function(theta, y, X, ft, kind) {
  F <- ncol(X); gamma <- theta[1:F]; tau <- theta[F + 1]
  off <- as.vector(X %*% gamma); u <- 0
  for (it in 1:200) {
    k <- kap(off + u, kind, ft)
    step <- (sum(y - k$p) - u / tau) / (1 / tau + sum(k$w)); u <- u + step
    if (abs(step) < 1e-15) break
  }
  eta <- off + u; k <- kap(eta, kind, ft)
  Cinv <- 1 / tau + sum(k$w); C <- 1 / Cinv
  a <- rep(C, length(y)); b <- sum(k$w3 * a)
  K <- 1 + 5 / 24 * b * C * b - sum(a^2 * k$w4 / 8 + a^3 * k$w6 / 48)
  ly <- if (kind == 1) sum(y * eta + plogis(eta, lower.tail = FALSE, log.p = TRUE)) else sum(y * eta - k$p)
  ly - 0.5 * (log(tau) + log(Cinv)) - 0.5 * u^2 / tau + log(K)
}

# The fixed point of first-order EM-Laplace, transcribed: per unit the mode by Newton and its
# variance v = 1 / curvature; tau = mean(u^2 + v); one scoring step of gamma at the modes.
emorder1 <- function(d, kind, ft, start) {
  X <- cbind(1, d$w, d$x); g <- start[1:3]; tau <- start[4]; J <- max(d$unit); u <- rep(0.1, J)
  for (it in 1:3000) {
    v <- numeric(J)
    for (j in 1:J) {
      k <- which(d$unit == j); off <- as.vector(X[k, ] %*% g)
      for (p in 1:200) {
        kk <- kap(off + u[j], kind, ft[k]); h <- 1 / tau + sum(kk$w)
        un <- u[j] + (sum(d$y[k] - kk$p) - u[j] / tau) / h; v[j] <- 1 / h
        done <- abs((un - u[j]) / u[j]) < 1e-13; u[j] <- un
        if (done) break
      }
    }
    tau <- mean(u^2 + v)
    kk <- kap(as.vector(X %*% g) + u[d$unit], kind, ft)
    g <- g + as.vector(solve(t(X) %*% (kk$w * X), t(X) %*% (d$y - kk$p)))
  }
  c(g, tau)
}

fitrefs <- function(d, kind, name) {
  X <- cbind(1, d$w, d$x)
  ft <- if (kind == 2) d$n else rep(1, nrow(d))
  fam <- if (kind == 1) binomial else poisson
  form <- if (kind == 1) y ~ w + x + (1 | unit) else y ~ w + x + offset(log(n)) + (1 | unit)
  ctl <- glmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5))
  g1 <- glmer(form, data = d, family = fam, nAGQ = 1, control = ctl)
  g25 <- glmer(form, data = d, family = fam, nAGQ = 25, control = ctl)
  th1 <- c(fixef(g1), as.numeric(VarCorr(g1)$unit))
  th25 <- c(fixef(g25), as.numeric(VarCorr(g25)$unit))
  Hm <- matrix(0, 4, 4)
  for (k in split(seq_len(nrow(d)), d$unit)) {
    s <- grad(function(th) unitl6(th, d$y[k], X[k, , drop = FALSE], ft[k], kind), th25,
              method.args = list(r = 6))
    Hm <- Hm + s %*% t(s)
  }
  se <- sqrt(diag(solve(Hm)))
  em1 <- emorder1(d, kind, ft, th1)
  writeLines(c(paste("em1", fmt(em1)), paste("agq1", fmt(th1)), paste("agq25", fmt(th25)), paste("se6", fmt(se))),
             file.path(outdir, paste0(name, ".ref")))
}

bern <- gendata(1801, 50, 20, c(-0.3, 0.5, 0.7), 0.8, 1)
pois <- gendata(1802, 50, 20, c(0.2, 0.4, 0.3), 0.5, 2)
write.csv(bern, file.path(outdir, "eml_bern.csv"), row.names = FALSE)
write.csv(pois, file.path(outdir, "eml_pois.csv"), row.names = FALSE)
fitrefs(bern, 1, "eml_bern")
fitrefs(pois, 2, "eml_pois")

# ---- The closed-form terms, typed a second time: rows (coefficient, power of v, power of S) ----
tm <- function(...) matrix(c(...), ncol = 3, byrow = TRUE)
cinc <- list(
  tm(91/384,4,2, -1/48,3,1, -35/64,5,3, 385/1152,6,4),
  tm(19/160,5,2, -1/384,4,1, -2849/3072,6,3, 385/1152,6,4, 23023/9216,7,4, -25025/9216,8,5, 85085/82944,9,6),
  tm(1969/46080,6,2, -1/3840,5,1, -8723/10240,7,3, 1656083/294912,8,4, -3658655/221184,9,5,
     3556553/147456,10,6, -11316305/663552,11,7, 37182145/7962624,12,8),
  tm(4043/322560,7,2, -1/46080,6,1, -140569/245760,8,3, 1606891/207360,9,4, -327803333/7077888,10,5,
     341105765/2359296,11,6, -8068525465/31850496,12,7, 7994161175/31850496,13,8, -929553625/7077888,14,9,
     5391411025/191102976,15,10))
dinc <- list(
  tm(35/48,4,2, -1/8,3,1, -35/48,5,3),
  tm(5005/1152,7,4, 35/64,5,2, -1/48,4,1, -693/256,6,3, -5005/2304,8,5),
  tm(319/1280,6,2, -1/384,5,1, -17589/5120,7,3, 295295/18432,8,4, -595595/18432,9,5, 1616615/55296,10,6,
     -1616615/165888,11,7),
  tm(1001/11520,7,2, -1/3840,6,1, -130559/46080,8,3, 2127125/73728,9,4, -230806433/1769472,10,5,
     133532399/442368,11,6, -989045057/2654208,12,7, 929553625/3981312,13,8, -929553625/15925248,14,9))
winc <- list(
  tm(1,1,0, -5/8,3,1, 35/24,4,2),
  tm(5005/1152,7,4, 2789/1152,5,2, -7/48,4,1, -385/64,6,3),
  tm(209/160,6,2, -3/128,5,1, -37037/3072,7,3, 115115/3072,8,4, -425425/9216,9,5, 1616615/82944,10,6),
  tm(25597/46080,7,2, -11/3840,6,1, -26169/2048,8,3, 28153411/294912,9,4, -69514445/221184,10,5,
     24895871/49152,11,6, -260275015/663552,12,7, 929553625/7962624,13,8))
numr <- list(
  tm(1/8,2,0, -5/12,3,1),
  tm(1/8,2,0, 1/48,3,0, -5/12,3,1, -91/192,4,1, 105/64,5,2, -385/288,6,3),
  tm(1/8,2,0, 1/48,3,0, 1/384,4,0, -5/12,3,1, -91/192,4,1, -19/80,5,1, 105/64,5,2, 2849/1024,6,2,
     -385/288,6,3, -23023/2304,7,3, 125125/9216,8,4, -85085/13824,9,5),
  tm(1/8,2,0, 1/48,3,0, 1/384,4,0, 1/3840,5,0, -5/12,3,1, -91/192,4,1, -19/80,5,1, -1969/23040,6,1,
     105/64,5,2, 2849/1024,6,2, 26169/10240,7,2, -385/288,6,3, -23023/2304,7,3, -1656083/73728,8,3,
     125125/9216,8,4, -85085/13824,9,5, 79214135/663552,11,6, -37182145/995328,12,7,
     -11968.944190658722,19,9))
ev <- function(t, v, S) sum(t[, 1] * v^t[, 2] * S^t[, 3])
lines <- c()
for (v in c(0.05, 0.2, 0.6)) for (S in c(0.5, 3, 12)) {
  row <- c(v, S)
  for (o in 1:4) row <- c(row, ev(cinc[[o]], v, S), ev(dinc[[o]], v, S), ev(winc[[o]], v, S),
                          0.1 + 0.2 / 2 + ev(numr[[o]], v, S))
  lines <- c(lines, paste("grid", fmt(row)))
}

# ---- One Poisson random-intercept unit: exact log marginal likelihood and posterior mean ----
y <- c(1, 0, 2, 1, 0, 1); ft <- c(1, 0.8, 1.5, 1.2, 0.6, 1); xo <- c(0.3, -0.5, 0.8, 0.1, -1.2, 0.4)
gam <- c(-0.6, 0.5); tau <- 0.05
off <- gam[1] + gam[2] * xo
h <- function(u) sum(y * (off + u) - ft * exp(off + u) - lfactorial(y)) + dnorm(u, 0, sqrt(tau), log = TRUE)
fn <- function(uu, p) sapply(uu, function(a) a^p * exp(h(a)))
I0 <- integrate(fn, -Inf, Inf, p = 0, rel.tol = 1e-13)$value
I1 <- integrate(fn, -Inf, Inf, p = 1, rel.tol = 1e-13)$value
lines <- c(lines, paste("unity", fmt(y)), paste("unitft", fmt(ft)), paste("unitx", fmt(xo)),
           paste("unitgamma", fmt(gam)), paste("unittau", fmt(tau)),
           paste("unitlnL", fmt(log(I0))), paste("unitmean", fmt(I1 / I0)))
writeLines(lines, file.path(outdir, "eml_terms.ref"))

# ---- One iteration of the general engine, transcribed (eml_iter_*.ref) ----
# Start: gamma, T, modes u0; E-step passes until no mode moves by more than stopmacro; at order
# 2 the second-order corrections; T; one scoring step of gamma with Var(gamma) = B^-1.
oneiter <- function(kind, y, ft, A, Z, unit, gamma, Tm, u0, order, stopmacro) {
  r <- ncol(Z); J <- max(unit); Ti <- solve(Tm); lT <- log(det(Tm)); n <- length(y)
  u <- u0; D <- array(0, c(r, r, J)); L1 <- numeric(J); mu <- numeric(n); m <- numeric(n)
  repeat {
    moves <- 0
    for (j in 1:J) {
      k <- which(unit == j); Zk <- Z[k, , drop = FALSE]
      eta <- as.vector(A[k, , drop = FALSE] %*% gamma + Zk %*% u[j, ])
      if (kind == 1) {
        mu[k] <- plogis(eta); m[k] <- mu[k]; w <- m[k] * (1 - m[k])
        lj <- sum(y[k] * eta + plogis(eta, lower.tail = FALSE, log.p = TRUE))
      } else {
        mu[k] <- exp(eta); m[k] <- ft[k] * mu[k]; w <- m[k]
        lj <- sum(-m[k] + y[k] * eta - lfactorial(pmin(y[k], 170)))
      }
      g <- t(Zk) %*% (y[k] - m[k]) - Ti %*% u[j, ]
      H <- Ti + t(Zk) %*% (w * Zk); Hi <- solve(H); D[, , j] <- Hi
      un <- as.vector(u[j, ] + Hi %*% g)
      moves <- moves + sum(u[j, ] != 0 & abs((un - u[j, ]) / u[j, ]) > stopmacro)
      L1[j] <- lj - 0.5 * sum(un * (Ti %*% un)) - 0.5 * log(det(H)) - 0.5 * lT
      u[j, ] <- un
    }
    if (moves == 0) break
  }
  Emu <- mu; Tn <- matrix(0, r, r); l <- 0; Dout <- D
  for (j in 1:J) {
    k <- which(unit == j); Zk <- Z[k, , drop = FALSE]; V <- D[, , j]; uj <- u[j, ]
    if (order == 2) {
      M <- Zk %*% V %*% t(Zk); mk <- diag(M)
      k3 <- if (kind == 1) mu[k] * (1 - mu[k]) * (1 - 2 * mu[k]) else m[k]
      k4 <- if (kind == 1) mu[k] * (1 - mu[k]) * (1 - 6 * mu[k] * (1 - mu[k])) else m[k]
      t1 <- -sum(k4 * mk^2)
      t2 <- sum(outer(k3, k3) * (6 * M^3 + 9 * outer(mk, mk) * M))
      d <- as.vector(-0.5 * V %*% t(Zk) %*% (k3 * mk))
      cc <- 1 + t1 / 8 + t2 / 72; mj <- uj + d / cc
      s <- as.vector(Zk %*% d) / cc
      Emu[k] <- if (kind == 1) mu[k] + mu[k] * (1 - mu[k]) * s + 0.5 * k3 * mk / cc else mu[k] * (1 + s + 0.5 * mk / cc)
      Dn <- V / cc + mj %*% t(uj) + uj %*% t(mj) - uj %*% t(uj) - mj %*% t(mj)
      Dout[, , j] <- Dn; Tn <- Tn + mj %*% t(mj) + Dn; l <- l + log(cc) + L1[j]
    } else {
      Tn <- Tn + V + uj %*% t(uj); l <- l + L1[j]
    }
  }
  Tn <- Tn / J
  me <- if (kind == 1) Emu else Emu * ft
  wt <- if (kind == 1) Emu * (1 - Emu) else me
  F <- ncol(A); s <- rep(0, F); B <- matrix(0, F, F)
  for (j in 1:J) {
    k <- which(unit == j); sj <- as.vector(t(A[k, , drop = FALSE]) %*% (y[k] - me[k]))
    s <- s + sj; B <- B + sj %*% t(sj)
  }
  H <- t(A) %*% (wt * A)
  list(T = Tn, gamma = gamma + as.vector(solve(H, s)), Vg = solve(B), l = l, u = t(u), D = Dout)
}

itercase <- function(name, kind, y, ft, A, Z, unit, gamma, Tm, u0) {
  lines <- c(paste("kind", kind), paste("r", ncol(Z)), paste("F", ncol(A)), paste("J", max(unit)),
             paste("y", fmt(y)), paste("ft", fmt(ft)), paste("a", fmt(t(A))), paste("z", fmt(t(Z))),
             paste("first", fmt(c(0, cumsum(tabulate(unit))))), paste("gamma0", fmt(gamma)),
             paste("T0", fmt(Tm)), paste("u0", fmt(t(u0))))
  for (order in 1:2) {
    o <- oneiter(kind, y, ft, A, Z, unit, gamma, Tm, u0, order, 1e-6)
    lines <- c(lines, paste0("T", order, " ", fmt(o$T)), paste0("gamma", order, " ", fmt(o$gamma)),
               paste0("Vg", order, " ", fmt(o$Vg)), paste0("l", order, " ", fmt(o$l)),
               paste0("u", order, " ", fmt(o$u)), paste0("D", order, " ", fmt(o$D)))
  }
  writeLines(lines, file.path(outdir, paste0("eml_iter_", name, ".ref")))
}

set.seed(1803)
x1 <- round(rnorm(12), 3)
itercase("one", 1, c(1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0), rep(1, 12), matrix(1, 12, 1), matrix(1, 12, 1),
         rep(1, 12), 0.2, matrix(0.8), matrix(0.3, 1, 1))
x3 <- round(rnorm(21), 3); w3 <- rep(c(-0.5, 0.2, 0.9), each = 7)
itercase("three", 2, c(2, 0, 1, 3, 1, 0, 2, 1, 4, 2, 0, 1, 3, 2, 5, 3, 1, 2, 4, 2, 6),
         round(runif(21, 0.5, 2), 3), cbind(1, w3, x3), cbind(1, x3), rep(1:3, each = 7),
         c(0.1, 0.4, 0.3), matrix(c(0.5, 0.1, 0.1, 0.2), 2), matrix(c(0.2, -0.1, 0.3, 0.1, -0.2, 0.05), 3, 2))
