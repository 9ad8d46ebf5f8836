# Oracle values of the known-variance analysis (metafor) and its exploratory regressions (lm).
# Run by hand from the repository root:  Rscript tools/veq2/vknown/vknown_fixtures.R
# Writes tests/data/veq2/vknown/{vk1.dat,vk1.ref,vk2.dat,vk2.ref}.
suppressMessages(library(metafor))
out <- "tests/data/veq2/vknown"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(20261216)

fmt <- function(x) sprintf("%14.8f", x)

# ---- One statistic per unit: y_j = g0 + g1 x_j + u_j + e_j, e_j ~ N(0, v_j) ----
J <- 40
x <- round(rnorm(J), 4)
v <- round(runif(J, 0.05, 0.6), 6)
y <- 0.3 + 0.5 * x + rnorm(J, 0, sqrt(0.2)) + rnorm(J, 0, sqrt(v))
ids <- sprintf("U%03d", 1:J)
lines <- sprintf("%-4s%s%s%s%s", ids, fmt(y), fmt(v), fmt(x), fmt(x^2))
writeLines(lines, file.path(out, "vk1.dat"))
d <- read.fwf(file.path(out, "vk1.dat"), widths = c(4, 14, 14, 14, 14), col.names = c("id", "y", "v", "x", "z"))
fit <- rma(d$y, d$v, mods = ~ x, data = d, method = "REML", control = list(threshold = 1e-12, maxiter = 10000))
# The REML log-likelihood from its explicit formula, at the metafor estimates.
reml <- function(y, X, Vlist, T) {
  n <- length(Vlist); Q <- nrow(T); F <- ncol(X)
  Dinv <- lapply(Vlist, function(V) solve(V + T))
  M <- matrix(0, F, F); s <- rep(0, F)
  for (j in 1:n) {
    Xj <- X[((j - 1) * Q + 1):(j * Q), , drop = FALSE]; yj <- y[((j - 1) * Q + 1):(j * Q)]
    M <- M + t(Xj) %*% Dinv[[j]] %*% Xj; s <- s + t(Xj) %*% Dinv[[j]] %*% yj
  }
  g <- solve(M, s); q <- 0; ld <- 0
  for (j in 1:n) {
    Xj <- X[((j - 1) * Q + 1):(j * Q), , drop = FALSE]; yj <- y[((j - 1) * Q + 1):(j * Q)]
    r <- yj - Xj %*% g
    q <- q + t(r) %*% Dinv[[j]] %*% r
    ld <- ld + as.numeric(determinant(Vlist[[j]] + T)$modulus)
  }
  as.numeric(-0.5 * (ld + as.numeric(determinant(M)$modulus) + q) - 0.5 * (n * Q - F) * log(2 * pi))
}
ll1 <- reml(d$y, cbind(1, d$x), lapply(d$v, function(vv) matrix(vv)), matrix(fit$tau2))
# EB residuals and the exploratory regression of them on a candidate (z = x^2).
u <- fit$tau2 / (fit$tau2 + d$v) * (d$y - fitted(fit))
z <- d$z
lz <- summary(lm(u ~ z))$coefficients
con <- file(file.path(out, "vk1.ref"), "w")
cat("gamma", sprintf("%.12g", coef(fit)), "\n", file = con)
cat("se", sprintf("%.12g", fit$se), "\n", file = con)
cat("tau2", sprintf("%.12g", fit$tau2), "\n", file = con)
cat("loglik", sprintf("%.12g", ll1), "\n", file = con)
cat("metafor_loglik", sprintf("%.12g", as.numeric(logLik(fit))), "\n", file = con)
cat("explor_z", sprintf("%.12g", c(lz[2, 1], lz[2, 2], lz[2, 3])), "\n", file = con)
close(con)
# The level-2 residual file's distances: MDIST_j = u_j^2 / Var(u_j), Var(u_j) = tau^4/Delta_j -
# tau^4 W_j Vg W_j' / Delta_j^2, and CHIPCT = qchisq((l + 0.5)/n, 1) for the unit at rank l (0-based).
W1 <- cbind(1, d$x); Del <- d$v + fit$tau2
Vg1 <- solve(t(W1) %*% (W1 / Del))
dispu <- fit$tau2^2 / Del - fit$tau2^2 * rowSums((W1 %*% Vg1) * W1) / Del^2
mdist <- u^2 / dispu
chipct <- qchisq((rank(mdist, ties.method = "first") - 1 + 0.5) / J, 1)
write.table(data.frame(id = trimws(d$id), mdist = sprintf("%.10g", mdist), chipct = sprintf("%.10g", chipct),
                       eb = sprintf("%.10g", u), ols = sprintf("%.10g", d$y - fitted(fit)), fv = sprintf("%.10g", fitted(fit))),
            file.path(out, "vk1_resid.ref"), quote = FALSE, row.names = FALSE, col.names = FALSE)

# ---- Two statistics per unit with a full 2 x 2 known covariance matrix ----
J <- 60
x <- round(rnorm(J), 4)
T <- matrix(c(0.3, 0.1, 0.1, 0.2), 2)
rows <- character(J); Y <- matrix(0, J, 2); Vl <- vector("list", J)
for (j in 1:J) {
  s1 <- runif(1, 0.1, 0.5); s2 <- runif(1, 0.1, 0.5); r <- runif(1, -0.5, 0.5)
  V <- round(matrix(c(s1, r * sqrt(s1 * s2), r * sqrt(s1 * s2), s2), 2), 6)
  u <- t(chol(T)) %*% rnorm(2); e <- t(chol(V)) %*% rnorm(2)
  b <- c(1 + 0.4 * x[j], -0.5 + 0.2 * x[j]) + u + e
  rows[j] <- sprintf("%-4s%s%s%s%s%s%s", sprintf("G%03d", j), fmt(b[1]), fmt(b[2]), fmt(V[1, 1]), fmt(V[2, 1]), fmt(V[2, 2]), fmt(x[j]))
}
writeLines(rows, file.path(out, "vk2.dat"))
d2 <- read.fwf(file.path(out, "vk2.dat"), widths = c(4, rep(14, 6)), col.names = c("id", "b1", "b2", "v11", "v21", "v22", "x"))
long <- data.frame(unit = rep(1:J, each = 2), stat = factor(rep(c("s1", "s2"), J)),
                   yi = as.vector(t(cbind(d2$b1, d2$b2))), x = rep(d2$x, each = 2))
Vl <- lapply(1:J, function(j) matrix(c(d2$v11[j], d2$v21[j], d2$v21[j], d2$v22[j]), 2))
fit2 <- rma.mv(yi, V = bldiag(Vl), mods = ~ 0 + stat + stat:x, random = ~ stat | unit, struct = "UN",
               data = long, method = "REML", control = list(optimizer = "optim", optmethod = "BFGS", reltol = 1e-14, maxit = 10000))
# metafor orders the coefficients stat1, stat2, stat1:x, stat2:x; gamma runs per statistic.
ord <- c(1, 3, 2, 4)
X <- model.matrix(~ 0 + stat + stat:x, data = long)
ll2 <- reml(long$yi, X, Vl, fit2$G)
con <- file(file.path(out, "vk2.ref"), "w")
cat("gamma", sprintf("%.12g", coef(fit2)[ord]), "\n", file = con)
cat("se", sprintf("%.12g", fit2$se[ord]), "\n", file = con)
cat("T", sprintf("%.12g", c(fit2$G[1, 1], fit2$G[2, 1], fit2$G[2, 2])), "\n", file = con)
cat("loglik", sprintf("%.12g", ll2), "\n", file = con)
cat("metafor_loglik", sprintf("%.12g", as.numeric(logLik(fit2))), "\n", file = con)
close(con)

# ---- VARIANCEKNOWN: in an ordinary run: y_ij = g0 + g1 w_j + (g2 + g3 w_j) x_ij + u0j + u1j x_ij + e_ij,
# e_ij ~ N(0, v_ij) with v_ij known ----
J <- 30
nj <- sample(5:10, J, replace = TRUE)
w <- round(rnorm(J), 4)
l1 <- NULL
Tt <- matrix(c(0.5, 0.1, 0.1, 0.2), 2)
for (j in 1:J) {
  u <- t(chol(Tt)) %*% rnorm(2)
  x <- round(rnorm(nj[j]), 4)
  v <- round(runif(nj[j], 0.2, 2), 4)
  y <- 1 + 0.5 * w[j] + (0.3 - 0.2 * w[j]) * x + u[1] + u[2] * x + rnorm(nj[j], 0, sqrt(v))
  l1 <- rbind(l1, data.frame(unit = j, y = round(y, 6), x = x, v = v))
}
writeLines(sprintf("K%03d%14.6f%14.6f%14.6f", l1$unit, l1$y, l1$x, l1$v), file.path(out, "vkv_l1.dat"))
writeLines(sprintf("K%03d%14.6f", 1:J, w), file.path(out, "vkv_l2.dat"))
l1$w <- w[l1$unit]
# Random intercept: metafor.
ri <- rma.mv(y, v, mods = ~ w, random = ~ 1 | unit, data = l1, method = "REML",
             control = list(optimizer = "optim", optmethod = "BFGS", reltol = 1e-14, maxit = 10000))
con <- file(file.path(out, "vkv_ri.ref"), "w")
cat("gamma", sprintf("%.12g", coef(ri)), "\n", file = con)
cat("se", sprintf("%.12g", ri$se), "\n", file = con)
cat("tau", sprintf("%.12g", ri$sigma2), "\n", file = con)
close(con)
# Random slope: the REML criterion maximised by optim over the Cholesky factor of T.
X <- cbind(1, l1$w, l1$x, l1$x * l1$w)
Z <- cbind(1, l1$x)
units <- split(seq_len(nrow(l1)), l1$unit)
gls <- function(T) {
  M <- matrix(0, 4, 4); s <- rep(0, 4); ld <- 0; Vi <- list()
  for (idx in units) {
    Vj <- Z[idx, , drop = FALSE] %*% T %*% t(Z[idx, , drop = FALSE]) + diag(l1$v[idx], length(idx))
    Vji <- solve(Vj); Vi[[length(Vi) + 1]] <- Vji
    M <- M + t(X[idx, ]) %*% Vji %*% X[idx, ]; s <- s + t(X[idx, ]) %*% Vji %*% l1$y[idx]
    ld <- ld + as.numeric(determinant(Vj)$modulus)
  }
  list(M = M, s = s, ld = ld, Vi = Vi)
}
negreml <- function(p) {
  L <- matrix(c(exp(p[1]), p[2], 0, exp(p[3])), 2); T <- L %*% t(L)
  g <- gls(T); gam <- solve(g$M, g$s); q <- 0; k <- 1
  for (idx in units) { r <- l1$y[idx] - X[idx, ] %*% gam; q <- q + t(r) %*% g$Vi[[k]] %*% r; k <- k + 1 }
  as.numeric(0.5 * (g$ld + as.numeric(determinant(g$M)$modulus) + q))
}
op <- optim(c(log(0.7), 0.1, log(0.4)), negreml, method = "BFGS", control = list(reltol = 1e-15, maxit = 10000))
op <- optim(op$par, negreml, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
L <- matrix(c(exp(op$par[1]), op$par[2], 0, exp(op$par[3])), 2); Tr <- L %*% t(L)
g <- gls(Tr); gam <- solve(g$M, g$s); Vg <- solve(g$M)
con <- file(file.path(out, "vkv_rs.ref"), "w")
cat("gamma", sprintf("%.12g", gam), "\n", file = con)
cat("se", sprintf("%.12g", sqrt(diag(Vg))), "\n", file = con)
cat("T", sprintf("%.12g", c(Tr[1, 1], Tr[2, 1], Tr[2, 2])), "\n", file = con)
close(con)
