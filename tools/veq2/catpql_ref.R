# References for multi-category fits on two-level data (tests/data/veq2/catpql.csv):
#  - with a random intercept (ordinal also with a random slope; multinomial with a random
#    intercept in each equation): the same penalized quasi-likelihood loop as the program,
#    written out here: per macro iteration the working outcomes z and level-1 weight matrices
#    of each record, then the Gaussian model z = X gamma + Z u + e, e ~ N(0, W^-1), u ~ N(0, T),
#    whose restricted likelihood is maximised directly (nlminb over a log-Cholesky T), gamma by
#    generalized least squares, u_j its posterior mean; ordinal::clmm printed as a plausibility
#    check of signs and size;
#  - without random effects: MASS::polr (ordinal), nnet::multinom (multinomial, highest category
#    the reference) and an optim of the explicit QORVA likelihood.
# Writes tests/data/veq2/catpql.csv and tests/data/veq2/catpql.ref.
suppressMessages({library(MASS); library(nnet); library(ordinal)})
set.seed(161)
J <- 40; n <- 15
id <- rep(1:J, each = n)
w <- round(rnorm(J), 3)
u <- rnorm(J, sd = 0.8)
sl <- rnorm(J, sd = 0.6)            # the ordinal outcome's random slope
x <- round(rnorm(J * n), 3)
lp <- (0.7 + sl[id]) * x + 0.4 * w[id] + u[id]
v <- runif(J * n)
yo <- 1 + (v > plogis(-0.5 - lp)) + (v > plogis(1.0 - lp))
e1 <- 0.3 + 0.8 * x + u[id]; e2 <- -0.2 - 0.6 * x + 0.5 * u[id]
pr <- cbind(exp(e1), exp(e2), 1); pr <- pr / rowSums(pr)
ym <- apply(pr, 1, function(p) sample(1:3, 1, prob = p))
# QORVA: 0 = none; otherwise 1 + feature 2 + 2 * feature 3.
q1 <- plogis(0.4 + 0.6 * x); q2 <- plogis(-0.4 + 0.6 * x); q3 <- plogis(0.9 + 0.6 * x)
f1 <- runif(J * n) < q1; f2 <- runif(J * n) < q2; f3 <- runif(J * n) < q3
yq <- ifelse(f1, 1 + f2 + 2 * f3, 0)
write.csv(data.frame(id = id, yo = yo, ym = ym, yq = yq, x = x, w = w[id]), "tests/data/veq2/catpql.csv", row.names = FALSE)

out <- character()
put <- function(key, v) out <<- c(out, sprintf("%s %s", key, paste(sprintf("%.10f", v), collapse = " ")))

# Working data of one record: z and the covariance R of the working outcomes (W = R^-1).
workrec <- function(kind, eta, ind) {
  if (kind == "ordinal") {
    P <- plogis(eta)
    z <- eta + (ind - P) / (P * (1 - P))
    h <- length(eta); R <- matrix(0, h, h)
    for (k in 1:h) for (l in 1:h) R[k, l] <- 1 / ((1 - P[min(k, l)]) * P[max(k, l)])
  } else {
    p <- exp(eta) / (1 + sum(exp(eta)))
    Wm <- diag(p, length(p)) - tcrossprod(p)
    R <- solve(Wm)
    z <- eta + R %*% (ind - p)
  }
  list(z = as.vector(z), R = R)
}

# The PQL loop. Xf(i): fixed design of record i (h x F); Zf(i): random design (h x f);
# indf(i): indicators; eta0: starting linear predictor (h).
pqlloop <- function(kind, Xf, Zf, indf, eta0, f) {
  N <- length(id); h <- length(eta0)
  Xs <- lapply(1:N, Xf); Zs <- lapply(1:N, Zf); inds <- lapply(1:N, indf)
  eta <- rep(list(eta0), N)
  units <- split(1:N, id)
  th <- rep(0, f * (f + 1) / 2)
  Tm <- function(th) { L <- matrix(0, f, f); L[lower.tri(L, diag = TRUE)] <- th; diag(L) <- exp(diag(L)); L %*% t(L) }
  old <- Inf
  for (it in 1:100) {
    wd <- lapply(1:N, function(i) workrec(kind, eta[[i]], inds[[i]]))
    uj <- lapply(units, function(r) {
      list(X = do.call(rbind, Xs[r]), Z = do.call(rbind, Zs[r]), y = unlist(lapply(wd[r], `[[`, "z")),
           R = as.matrix(Matrix::bdiag(lapply(wd[r], `[[`, "R"))))
    })
    crit <- function(th, full = FALSE) {
      T <- Tm(th); A <- 0; b <- 0; ld <- 0; Vi <- list()
      for (j in seq_along(uj)) {
        U <- uj[[j]]; V <- U$R + U$Z %*% T %*% t(U$Z); C <- chol(V)
        ld <- ld + 2 * sum(log(diag(C))); Vinv <- chol2inv(C); Vi[[j]] <- Vinv
        A <- A + t(U$X) %*% Vinv %*% U$X; b <- b + t(U$X) %*% Vinv %*% U$y
      }
      g <- solve(A, b); q <- 0
      for (j in seq_along(uj)) { r <- uj[[j]]$y - uj[[j]]$X %*% g; q <- q + sum(r * (Vi[[j]] %*% r)) }
      val <- 0.5 * (ld + as.numeric(determinant(A)$modulus) + q)
      if (full) list(val = val, g = as.vector(g), T = T, Vi = Vi) else val
    }
    # Several optimisers in turn: one alone can stop early on this flat surface.
    for (k in seq_len(if (length(th) > 1) 3 else 1)) {
      if (length(th) > 1)
        th <- optim(th, crit, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))$par
      th <- optim(th, crit, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))$par
      th <- nlminb(th, crit, control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))$par
    }
    fit <- crit(th, TRUE)
    for (j in seq_along(uj)) {
      U <- uj[[j]]; r <- U$y - U$X %*% fit$g
      uu <- fit$T %*% t(U$Z) %*% fit$Vi[[j]] %*% r
      for (i in units[[j]]) eta[[i]] <- as.vector(Xs[[i]] %*% fit$g + Zs[[i]] %*% uu)
    }
    now <- c(fit$g, fit$T[lower.tri(fit$T, diag = TRUE)])
    if (max(abs(now - old)) < 1e-8) break
    old <- now
  }
  cat(kind, "macro iterations", it, "\n")
  list(g = fit$g, T = fit$T, eta = eta)
}

# Ordinal, 3 categories: logit P(y <= c_k) = B0 + d_k + B1 x, B0 = G00 + G01 w + u0,
# B1 = G10 (+ u1 with the random slope), d_1 = G20.
ordind <- function(i) c(yo[i] <= 1, yo[i] <= 2) * 1
ordX <- function(i) rbind(c(1, w[id[i]], x[i], 0), c(1, w[id[i]], x[i], 1))
P0 <- cumsum(rep(1 / 3, 2))
ri <- pqlloop("ordinal", ordX, function(i) matrix(1, 2, 1), ordind, qlogis(P0), 1)
put("ord_ri_gamma", ri$g); put("ord_ri_tau", ri$T)
rs <- pqlloop("ordinal", ordX, function(i) cbind(1, c(x[i], x[i])), ordind, qlogis(P0), 2)
put("ord_rs_gamma", rs$g); put("ord_rs_tau", rs$T)
cm <- clmm(factor(yo) ~ x + w[id] + (1 | factor(id)))
cat("clmm (logit P(y <= k) = theta_k - x'beta): theta", cm$alpha, "beta", cm$beta, "variance", as.numeric(VarCorr(cm)[[1]]), "\n")
cat("as this program's gammas: G00", cm$alpha[1], "G01", -cm$beta[2], "G10", -cm$beta[1], "G20", diff(cm$alpha), "\n")

# Multinomial, 3 categories, highest the reference: log(p_k / p_3) = B0(k) + B1(k) x,
# B0(k) = G00(k) + u0(k), B1(k) = G10(k).
mind <- function(i) c(ym[i] == 1, ym[i] == 2) * 1
mX <- function(i) rbind(c(1, x[i], 0, 0), c(0, 0, 1, x[i]))
mr <- pqlloop("multinomial", mX, function(i) diag(2), mind, c(0, 0), 2)
put("mult_ri_gamma", mr$g); put("mult_ri_tau", mr$T)
# Fitted probabilities of the first three records at the fixed point (residual-file check).
for (i in 1:3) {
  p <- exp(mr$eta[[i]]) / (1 + sum(exp(mr$eta[[i]])))
  put(sprintf("mult_fit%d", i), c(p, mind(i) - p))
}

# Without random effects.
po <- polr(factor(yo) ~ x + w[id], method = "logistic")
cl <- clm(factor(yo) ~ x + w[id], control = clm.control(gradTol = 1e-12, relTol = 1e-14, maxIter = 500))
put("ord_fixed", c(cl$alpha[1], -cl$beta[2], -cl$beta[1], diff(cl$alpha)))
cat("polr-vs-clm", max(abs(c(po$zeta, po$coefficients) - c(cl$alpha, cl$beta))), "\n")
mn <- multinom(relevel(factor(ym), ref = "3") ~ x, trace = FALSE, reltol = 1e-16, maxit = 2000)
put("mult_fixed", as.vector(t(coef(mn))))
# QORVA: logit p_e = B0 + d_e + B1 x (d_1 = 0), q as products of p1, p2, p3.
qll <- function(b) {
  p1 <- plogis(b[1] + b[2] * x); p2 <- plogis(b[1] + b[3] + b[2] * x); p3 <- plogis(b[1] + b[4] + b[2] * x)
  q <- cbind(1 - p1, p1 * (1 - p2) * (1 - p3), p1 * p2 * (1 - p3), p1 * (1 - p2) * p3, p1 * p2 * p3)
  -sum(log(q[cbind(seq_along(yq), yq + 1)]))
}
qo <- optim(c(0, 0, 0, 0), qll, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
qo <- optim(qo$par, qll, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
qo <- optim(qo$par, qll, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000, ndeps = rep(1e-5, 4)))
put("qorva_ml", qo$par)
# The working-data fixed point (the estimate the program's macro iterations reach): per record
# the working residual M A d, M = (A A')^-1, with weight (M A V A' M)^-1, V = diag(q) - q q';
# gamma solves sum X' W M A d = 0. Not the maximum of the likelihood above: the weight is the
# inverse covariance of the working residuals, not A V^-1 A'.
b <- c(0, 0, 0, 0)
for (it in 1:500) {
  G <- matrix(0, 4, 4); g <- rep(0, 4)
  for (i in seq_along(yq)) {
    X <- rbind(c(1, x[i], 0, 0), c(1, x[i], 1, 0), c(1, x[i], 0, 1))
    eta <- as.vector(X %*% b); p <- plogis(eta); s <- p * (1 - p)
    q <- c(p[1] * (1 - p[2]) * (1 - p[3]), p[1] * p[2] * (1 - p[3]), p[1] * (1 - p[2]) * p[3], p[1] * p[2] * p[3])
    A <- rbind(s[1] * c((1 - p[2]) * (1 - p[3]), p[2] * (1 - p[3]), (1 - p[2]) * p[3], p[2] * p[3]),
               s[2] * p[1] * c(-(1 - p[3]), 1 - p[3], -p[3], p[3]),
               s[3] * p[1] * c(-(1 - p[2]), -p[2], 1 - p[2], p[2]))
    ind <- (yq[i] == 1:4) * 1
    M <- solve(A %*% t(A)); V <- diag(q) - tcrossprod(q)
    W <- solve(M %*% A %*% V %*% t(A) %*% M)
    z <- eta + M %*% A %*% (ind - q)
    G <- G + t(X) %*% W %*% X; g <- g + t(X) %*% W %*% z
  }
  nb <- as.vector(solve(G, g))
  if (max(abs(nb - b)) < 1e-13) break
  b <- nb
}
cat("qorva working-data fixed point after", it, "steps:", b, "\n")
put("qorva_fixed", b)
cat("qorva -loglik", qo$value, "\n")
writeLines(out, "tests/data/veq2/catpql.ref")
