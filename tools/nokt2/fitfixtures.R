# Oracle values of the NOKT2 estimation tests: one small three-level repeated-measures data set
# (occasions within persons within groups, some occasions missing; fit.csv) and the ML fits of
# nlme on it (fit.ref, "name value" lines).
#   Rscript tools/nokt2/fitfixtures.R   (from the repository root)
suppressMessages(library(nlme))
set.seed(20261218)
NG <- 40; T <- 4
rows <- list(); pid <- 0
for (k in 1:NG) {
  G <- round(rnorm(1), 3)
  u <- MASS::mvrnorm(1, c(0, 0), matrix(c(1.0, 0.05, 0.05, 0.25), 2))
  np <- sample(2:6, 1)
  for (j in 1:np) {
    pid <- pid + 1
    W <- round(rnorm(1), 3)
    b <- MASS::mvrnorm(1, c(0, 0), matrix(c(1.5, 0.2, 0.2, 0.2), 2))
    e <- as.numeric(arima.sim(list(ar = 0.3), n = T)) * sqrt(c(1.0, 1.2, 1.5, 1.9))
    seen <- if (pid == 1) rep(TRUE, T) else runif(T) < 0.85
    if (!any(seen)) seen[sample(T, 1)] <- TRUE
    for (t in which(seen)) {
      y <- 10 + 0.4 * W + 0.6 * G + (1 + u[2] + b[2]) * (t - 1) + u[1] + b[1] + e[t]
      rows[[length(rows) + 1]] <- data.frame(group = k, person = pid, occ = t - 1, time = t - 1, W = W, G = G,
                                             y = round(y, 4))
    }
  }
}
d <- do.call(rbind, rows)
write.csv(d, "tests/data/nokt2/fit.csv", row.names = FALSE, quote = FALSE)

d$occf <- factor(d$occ); d$occ1 <- d$occ + 1
N1 <- nrow(d)
# Our likelihood takes 2 pi as 6.2831853: the oracle's constant is moved to it.
adj <- N1 / 2 * (log(2 * pi) - log(6.2831853))
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.12g", name, v))
ctl <- lmeControl(maxIter = 500, msMaxIter = 500, msMaxEval = 5000, tolerance = 1e-12, msTol = 1e-13, niterEM = 100, returnObject = TRUE)

# Unrestricted: y = X gamma + Z u_k + e, u_k ~ N(0, TauBeta) over groups (intercept and time),
# Var(e over the four occasions of a person) = Delta free.
m <- lme(y ~ time + W + G, random = ~ time | group, data = d, method = "ML", control = ctl,
         correlation = corSymm(form = ~ occ1 | group/person), weights = varIdent(form = ~ 1 | occf))
# nlme may stop short of the maximum: it is polished by nlminb on the Cholesky factors of Delta
# and TauBeta, the gammas profiled out by GLS.
X <- model.matrix(~ time + W + G, d); Zm <- model.matrix(~ time, d)
byg <- split(seq_len(N1), d$group)
prof <- function(LD, LT) {
  D <- crossprod(LD); Tb <- crossprod(LT)
  G <- 0; g <- 0; ld <- 0; Vi <- list()
  for (k in names(byg)) {
    i <- byg[[k]]
    V <- Zm[i, , drop = FALSE] %*% Tb %*% t(Zm[i, , drop = FALSE])
    for (p in unique(d$person[i])) { ii <- which(d$person[i] == p); o <- d$occ[i][ii] + 1
      V[ii, ii] <- V[ii, ii] + D[o, o] }
    Vinv <- solve(V)
    ld <- ld + as.numeric(determinant(V)$modulus)
    G <- G + t(X[i, , drop = FALSE]) %*% Vinv %*% X[i, , drop = FALSE]
    g <- g + t(X[i, , drop = FALSE]) %*% Vinv %*% d$y[i]
    Vi[[k]] <- Vinv
  }
  gam <- solve(G, g); q <- 0
  for (k in names(byg)) { i <- byg[[k]]; r <- d$y[i] - X[i, , drop = FALSE] %*% gam; q <- q + t(r) %*% Vi[[k]] %*% r }
  list(L = -0.5 * (N1 * log(6.2831853) + ld + as.numeric(q)), gamma = as.numeric(gam))
}
tovec <- function(L) L[upper.tri(L, diag = TRUE)]
tomat <- function(v, n) { L <- matrix(0, n, n); L[upper.tri(L, diag = TRUE)] <- v; L }
nD <- T * (T + 1) / 2
split2 <- function(v) list(LD = tomat(v[1:nD], T), LT = tomat(v[-(1:nD)], 2))
# Starting point: nlme's Delta and TauBeta.
vs <- m$sigma * coef(m$modelStruct$varStruct, unconstrained = FALSE, allCoef = TRUE)
sds <- vs[as.character(0:(T - 1))]
# The first person has all occasions: its correlation matrix is the full one.
R <- corMatrix(m$modelStruct$corStruct)[[1]]
D0 <- diag(sds) %*% R %*% diag(sds)
T0 <- getVarCov(m)
opt <- nlminb(c(tovec(chol(D0)), tovec(chol(T0))), function(v) { s <- split2(v); -prof(s$LD, s$LT)$L },
              control = list(rel.tol = 1e-15, x.tol = 1e-15, eval.max = 5000, iter.max = 2000))
s <- split2(opt$par); best <- prof(s$LD, s$LT)
stopifnot(best$L >= as.numeric(logLik(m)) + adj - 1e-6)
put("unr.nlmeloglik", as.numeric(logLik(m)) + adj)
put("unr.loglik", best$L)
put("unr.N1", N1)
gam <- best$gamma
# Our gamma order: INTRCPT (INTRCPT3, G), W, time.
ours <- c(gam[1], gam[4], gam[3], gam[2])
for (k in seq_along(ours)) put(sprintf("unr.gamma%d", k - 1), ours[k])
D <- crossprod(s$LD); Tb <- crossprod(s$LT)
for (i in 1:T) for (k in 1:T) put(sprintf("unr.delta%d%d", i - 1, k - 1), D[i, k])
for (i in 1:2) for (k in 1:2) put(sprintf("unr.taubeta%d%d", i - 1, k - 1), Tb[i, k])

putlme <- function(tag, m) {
  put(sprintf("%s.loglik", tag), as.numeric(logLik(m)) + adj)
  g <- fixef(m); ours <- c(g[1], g[4], g[3], g[2])
  for (k in seq_along(ours)) put(sprintf("%s.gamma%d", tag, k - 1), ours[k])
  V <- as.matrix(m$modelStruct$reStruct[["group"]]) * m$sigma^2
  put(sprintf("%s.taubeta00", tag), V[1, 1]); put(sprintf("%s.taubeta10", tag), V[2, 1]); put(sprintf("%s.taubeta11", tag), V[2, 2])
  put(sprintf("%s.sigma2", tag), m$sigma^2)
}
# Random intercept and time slope over persons and over groups, homogeneous sigma2.
h <- lme(y ~ time + W + G, random = list(group = ~ time, person = ~ time), data = d, method = "ML", control = ctl)
putlme("homo", h)
# Heterogeneous: one sigma2 per occasion.
v <- lme(y ~ time + W + G, random = list(group = ~ time, person = ~ time), data = d, method = "ML", control = ctl,
         weights = varIdent(form = ~ 1 | occf))
putlme("het", v)
# Log-linear in time: sigma2_t = exp(alpha0 + alpha1 time).
l <- lme(y ~ time + W + G, random = list(group = ~ time, person = ~ time), data = d, method = "ML", control = ctl,
         weights = varExp(form = ~ time))
putlme("loglin", l)
# First-order autoregressive level-1 errors, a random intercept over persons (the time slope
# random over groups only).
h1 <- lme(y ~ time + W + G, random = list(group = ~ time, person = ~ 1), data = d, method = "ML", control = ctl)
putlme("ar1homo", h1)
a <- lme(y ~ time + W + G, random = list(group = ~ time, person = ~ 1), data = d, method = "ML", control = ctl,
         correlation = corAR1(form = ~ occ | group/person))
putlme("ar1", a)
put("ar1.rho", coef(a$modelStruct$corStruct, unconstrained = FALSE))
writeLines(out, "tests/data/nokt2/fit.ref")
