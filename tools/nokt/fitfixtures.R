# Oracle values of the NOKT estimation tests: one small repeated-measures data set with missing
# occasions (fit.csv) and the ML fits of nlme on it (fit.ref, "name value" lines).
#   Rscript tools/nokt/fitfixtures.R   (from the repository root)
suppressMessages(library(nlme))
set.seed(20261217)
N <- 60; T <- 4
rows <- list()
for (j in 1:N) {
  w <- round(rnorm(1), 3)
  b <- MASS::mvrnorm(1, c(0, 0), matrix(c(2, 0.3, 0.3, 0.25), 2))
  e <- as.numeric(arima.sim(list(ar = 0.4), n = T)) * sqrt(c(1.0, 1.3, 1.6, 2.0))
  seen <- if (j == 1) rep(TRUE, T) else runif(T) < 0.8
  if (!any(seen)) seen[sample(T, 1)] <- TRUE
  for (t in which(seen)) {
    x <- round(rnorm(1), 3)
    y <- 10 + 0.5 * w + (1 + b[2]) * (t - 1) + 0.3 * x + b[1] + e[t]
    rows[[length(rows) + 1]] <- data.frame(person = j, occ = t - 1, time = t - 1, x = x, w = w, y = round(y, 4))
  }
}
d <- do.call(rbind, rows)
write.csv(d, "tests/data/nokt/fit.csv", row.names = FALSE, quote = FALSE)

d$occf <- factor(d$occ)
N1 <- nrow(d)
# Our likelihood takes 2 pi as 6.2831853: the oracle's constant is moved to it.
adj <- N1 / 2 * (log(2 * pi) - log(6.2831853))
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.12g", name, v))
ctl <- lmeControl(maxIter = 500, msMaxIter = 500, msMaxEval = 5000, tolerance = 1e-12, msTol = 1e-13, niterEM = 100)

# Unrestricted: y = X gamma + e, Var(e over the four occasions) free.
u <- gls(y ~ w + time + x, data = d, correlation = corSymm(form = ~ occ + 1 | person),
         weights = varIdent(form = ~ 1 | occf), method = "ML",
         control = glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14))
# gls stops a few 1e-8 short of the maximum: the maximum is polished by nlminb on the Cholesky
# factor of Delta, with the gammas profiled out by GLS, from the gls estimate.
X <- model.matrix(~ w + time + x, d)
byp <- split(seq_len(N1), d$person)
prof <- function(L) {
  D <- crossprod(L)
  G <- 0; g <- 0; ld <- 0; Vi <- list()
  for (p in names(byp)) {
    i <- byp[[p]]; o <- d$occ[i] + 1
    V <- D[o, o, drop = FALSE]; Vinv <- solve(V)
    ld <- ld + as.numeric(determinant(V)$modulus)
    G <- G + t(X[i, , drop = FALSE]) %*% Vinv %*% X[i, , drop = FALSE]
    g <- g + t(X[i, , drop = FALSE]) %*% Vinv %*% d$y[i]
    Vi[[p]] <- Vinv
  }
  gam <- solve(G, g); q <- 0
  for (p in names(byp)) { i <- byp[[p]]; r <- d$y[i] - X[i, , drop = FALSE] %*% gam; q <- q + t(r) %*% Vi[[p]] %*% r }
  list(L = -0.5 * (N1 * log(6.2831853) + ld + as.numeric(q)), gamma = as.numeric(gam))
}
tovec <- function(L) L[upper.tri(L, diag = TRUE)]
tomat <- function(v) { L <- matrix(0, T, T); L[upper.tri(L, diag = TRUE)] <- v; L }
D0 <- getVarCov(u, individual = "1")
opt <- nlminb(tovec(chol(D0)), function(v) -prof(tomat(v))$L,
              control = list(rel.tol = 1e-15, x.tol = 1e-15, eval.max = 5000, iter.max = 2000))
best <- prof(tomat(opt$par))
stopifnot(best$L >= as.numeric(logLik(u)) + adj - 1e-9)
put("unr.loglik", best$L)
put("unr.N1", N1)
g <- best$gamma; for (k in seq_along(g)) put(sprintf("unr.gamma%d", k - 1), g[k])
D <- crossprod(tomat(opt$par))
# Wald tests of the gammas at the maximum: gamma1 = 0; gamma1 = gamma3 = 0.
G <- 0
for (p in names(byp)) { i <- byp[[p]]; o <- d$occ[i] + 1
  G <- G + t(X[i, , drop = FALSE]) %*% solve(D[o, o, drop = FALSE]) %*% X[i, , drop = FALSE] }
V <- solve(G)
wald <- function(C) { cg <- t(C) %*% g; as.numeric(t(cg) %*% solve(t(C) %*% V %*% C) %*% cg) }
put("unr.wald1", wald(matrix(c(0, 1, 0, 0), 4)))
put("unr.wald2", wald(cbind(c(0, 1, 0, 0), c(0, 0, 0, 1))))
for (i in 1:T) for (k in 1:T) put(sprintf("unr.delta%d%d", i - 1, k - 1), D[i, k])

putlme <- function(tag, m) {
  put(sprintf("%s.loglik", tag), as.numeric(logLik(m)) + adj)
  g <- fixef(m); for (k in seq_along(g)) put(sprintf("%s.gamma%d", tag, k - 1), g[k])
  V <- getVarCov(m)
  put(sprintf("%s.tau00", tag), V[1, 1]); put(sprintf("%s.tau10", tag), V[2, 1]); put(sprintf("%s.tau11", tag), V[2, 2])
  put(sprintf("%s.sigma2", tag), m$sigma^2)
}
# Random intercept and slope of time, homogeneous sigma2.
h <- lme(y ~ w + time + x, random = ~ time | person, data = d, method = "ML", control = ctl)
putlme("homo", h)
# Heterogeneous: one sigma2 per occasion.
v <- lme(y ~ w + time + x, random = ~ time | person, data = d, method = "ML", control = ctl,
         weights = varIdent(form = ~ 1 | occf))
putlme("het", v)
s <- v$sigma * coef(v$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
for (t in 1:T) put(sprintf("het.sigma2_%d", t - 1), s[as.character(t - 1)]^2)
# Log-linear in time: sigma2_t = exp(alpha0 + alpha1 time).
l <- lme(y ~ w + time + x, random = ~ time | person, data = d, method = "ML", control = ctl,
         weights = varExp(form = ~ time))
putlme("loglin", l)
put("loglin.alpha0", log(l$sigma^2))
put("loglin.alpha1", 2 * coef(l$modelStruct$varStruct, unconstrained = FALSE))
# First-order autoregressive level-1 errors over the integer occasions, with a random intercept
# only (with the time slope random too, the optimum lies at a correlation of 1 between them).
putlme1 <- function(tag, m) {
  put(sprintf("%s.loglik", tag), as.numeric(logLik(m)) + adj)
  g <- fixef(m); for (k in seq_along(g)) put(sprintf("%s.gamma%d", tag, k - 1), g[k])
  put(sprintf("%s.tau00", tag), getVarCov(m)[1, 1])
  put(sprintf("%s.sigma2", tag), m$sigma^2)
}
h1 <- lme(y ~ w + time + x, random = ~ 1 | person, data = d, method = "ML", control = ctl)
putlme1("ar1homo", h1)
a <- lme(y ~ w + time + x, random = ~ 1 | person, data = d, method = "ML", control = ctl,
         correlation = corAR1(form = ~ occ | person))
putlme1("ar1", a)
put("ar1.rho", coef(a$modelStruct$corStruct, unconstrained = FALSE))

# Standard errors of the covariance parameters: the inverse of the expected information
# 1/2 sum_j tr(V_j^-1 dV_j/dk V_j^-1 dV_j/dl) at the ML estimates, V_j = A_j Delta A_j'.
occs <- split(d$occ + 1, d$person)
seof <- function(Delta, derivs) {
  K <- length(derivs); I <- matrix(0, K, K)
  for (o in occs) {
    Vi <- solve(Delta[o, o, drop = FALSE])
    W <- lapply(derivs, function(Dk) Vi %*% Dk[o, o, drop = FALSE])
    for (k in 1:K) for (l in 1:K) I[k, l] <- I[k, l] + 0.5 * sum(diag(W[[k]] %*% W[[l]]))
  }
  sqrt(diag(solve(I)))
}
Z <- cbind(1, 0:(T - 1))
tauderivs <- function(Z) {
  r <- ncol(Z); out <- list()
  for (i in 1:r) for (k in 1:i) {
    E <- matrix(0, r, r); E[i, k] <- 1; E[k, i] <- 1
    out[[length(out) + 1]] <- Z %*% E %*% t(Z)
  }
  out
}
tauh <- getVarCov(h)
se <- seof(Z %*% tauh %*% t(Z) + h$sigma^2 * diag(T), c(tauderivs(Z), list(diag(T))))
for (k in seq_along(se)) put(sprintf("homo.se%d", k - 1), se[k])
Z1 <- matrix(1, T, 1); s2 <- a$sigma^2; rh <- coef(a$modelStruct$corStruct, unconstrained = FALSE)
lag <- abs(outer(1:T, 1:T, "-"))
se <- seof(Z1 %*% getVarCov(a) %*% t(Z1) + s2 * rh^lag,
           c(tauderivs(Z1), list(rh^lag, s2 * lag * rh^pmax(lag - 1, 0))))
for (k in seq_along(se)) put(sprintf("ar1.se%d", k - 1), se[k])
basis <- list()
for (i in 1:T) for (k in 1:i) { E <- matrix(0, T, T); E[i, k] <- 1; E[k, i] <- 1; basis[[length(basis) + 1]] <- E }
se <- seof(D, basis)
for (k in seq_along(se)) put(sprintf("unr.se%d", k - 1), se[k])

# Latent variable regression on the homogeneous model: the time slope (outcome) on the intercept
# (predictor), with the delta-method standard errors from the inverse information of the tau
# elements and the ML covariance of the gammas.
infoinv <- function(Delta, derivs) {
  K <- length(derivs); I <- matrix(0, K, K)
  for (o in occs) {
    Vi <- solve(Delta[o, o, drop = FALSE])
    W <- lapply(derivs, function(Dk) Vi %*% Dk[o, o, drop = FALSE])
    for (k in 1:K) for (l in 1:K) I[k, l] <- I[k, l] + 0.5 * sum(diag(W[[k]] %*% W[[l]]))
  }
  solve(I)
}
S <- infoinv(Z %*% tauh %*% t(Z) + h$sigma^2 * diag(T), c(tauderivs(Z), list(diag(T))))[1:3, 1:3]
t00 <- tauh[1, 1]; t10 <- tauh[2, 1]; t11 <- tauh[2, 2]
g <- fixef(h); V <- vcov(h)
B <- t10 / t00
JB <- c(-t10 / t00^2, 1 / t00, 0)  # d/d(tau00, tau10, tau11)
put("lvr.B", B); put("lvr.seB", sqrt(t(JB) %*% S %*% JB))
gp <- c(g[1], g[2])  # the predictor's gammas: INTRCPT2, W
go <- c(g[3], 0)     # the outcome's: INTRCPT2
for (k in 1:2) {
  Ja <- -JB * gp[k]
  Q <- rep(0, 4); Rr <- rep(0, 4)
  if (k == 1) { Q[3] <- 1; Q[1] <- -B; Rr[1] <- B } else { Q[2] <- -B; Rr[2] <- B }
  put(sprintf("lvr.adj%d", k - 1), go[k] - B * gp[k])
  put(sprintf("lvr.seadj%d", k - 1), sqrt(t(Ja) %*% S %*% Ja + t(Q) %*% V %*% Q))
  put(sprintf("lvr.sediff%d", k - 1), sqrt(t(Ja) %*% S %*% Ja + t(Rr) %*% V %*% Rr))
}
put("lvr.varout", t11 - B * t10)
writeLines(out, "tests/data/nokt/fit.ref")
