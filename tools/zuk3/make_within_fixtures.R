# Fixture of ZUK3's within-clusters engine tests (the tests read it; they never run R).
#   Rscript tools/zuk3/make_within_fixtures.R   (from the repository root)
# within_fit.txt: records of a design whose rows and columns lie in clusters, the full ML fit of
#   lme4 (y ~ x + w + v + z + (1|clus) + (1|row) + (1|col)) and the cluster sandwich of its fixed
#   effects computed densely: bread (X'V^-1 X)^-1, meat sum_l X_l'V_l^-1 r_l r_l'V_l^-1 X_l.
#   Layout: "counts" N R C K; N lines "rec" cluster row column y x w v z (indices from 0, rows and
#   columns numbered cluster after cluster); "gamma" 5; "vcov" 25 by rows; "sigma2"; "tau";
#   "delta1"; "delta2"; "deviance"; "rowef" R; "colef" C; "clusef" K; "robust" 25 by rows;
#   "chisq" the chi-squares of the row, column and cluster variances: per unit its own estimate
#   with the levels above it integrated out and the estimates of the levels below taken out,
#   squared over its sampling variance, summed over units; "start" the starting values by the
#   method of moments from the least-squares fixed effects: sigma2, tau, delta1, delta2 (rows'
#   least-squares effects, then clusters' on the residuals, then columns' on what both leave).
suppressMessages(library(lme4))
set.seed(47)
out <- "tests/data/zuk3"

K <- 12
recs <- NULL; r0 <- 0; c0 <- 0
for (k in 1:K) {
  nr <- sample(3:5, 1); nc <- sample(2:4, 1)
  for (r in 1:nr) {
    n <- sample(2:7, 1)
    recs <- rbind(recs, data.frame(k = k - 1, r = r0 + r - 1, c = c0 + sample(nc, n, TRUE) - 1))
  }
  r0 <- r0 + nr; c0 <- c0 + nc
}
R <- r0; C <- c0; N <- nrow(recs)
d <- recs
d$x <- round(rnorm(N), 3); w <- round(rnorm(R), 3); v <- round(rnorm(C), 3); z <- round(rnorm(K), 3)
d$w <- w[d$r + 1]; d$v <- v[d$c + 1]; d$z <- z[d$k + 1]
d$y <- round(1 + 0.5 * d$x + 0.3 * d$w - 0.2 * d$v + 0.4 * d$z + rnorm(R, 0, 0.8)[d$r + 1] +
  rnorm(C, 0, 0.6)[d$c + 1] + rnorm(K, 0, 0.7)[d$k + 1] + rnorm(N), 3)
d$fk <- factor(d$k); d$fr <- factor(d$r); d$fc <- factor(d$c)
fit <- lmer(y ~ x + w + v + z + (1 | fk) + (1 | fr) + (1 | fc), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
g <- fixef(fit); V <- as.matrix(vcov(fit)); s2 <- sigma(fit)^2
vc <- as.data.frame(VarCorr(fit))
tau <- vc$vcov[vc$grp == "fr"]; d1 <- vc$vcov[vc$grp == "fc"]; d2 <- vc$vcov[vc$grp == "fk"]
re <- ranef(fit)
rowef <- re$fr[as.character(0:(R - 1)), 1]; colef <- re$fc[as.character(0:(C - 1)), 1]
clusef <- re$fk[as.character(0:(K - 1)), 1]
# The dense sandwich with clusters as units.
X <- model.matrix(~ x + w + v + z, d)
Zr <- outer(d$r, 0:(R - 1), "=="); Zc <- outer(d$c, 0:(C - 1), "=="); Zs <- outer(d$k, 0:(K - 1), "==")
Vm <- s2 * diag(N) + tau * Zr %*% t(Zr) + d1 * Zc %*% t(Zc) + d2 * Zs %*% t(Zs)
Vi <- solve(Vm)
bread <- solve(t(X) %*% Vi %*% X)
res <- d$y - X %*% g
meat <- matrix(0, 5, 5)
for (k in 0:(K - 1)) {
  i <- which(d$k == k)
  s <- t(X[i, , drop = FALSE]) %*% Vi[i, i] %*% res[i]
  meat <- meat + s %*% t(s)
}
robust <- bread %*% meat %*% bread
# Chi-squares at the ML estimates.
ut <- numeric(K); chis <- 0; ct <- numeric(C); chic <- 0; chir <- 0
for (k in 0:(K - 1)) {
  i <- which(d$k == k)
  Vt <- s2 * diag(length(i)) + tau * Zr[i, ] %*% t(Zr[i, ]) + d1 * Zc[i, ] %*% t(Zc[i, ])
  info <- sum(solve(Vt)); ut[k + 1] <- sum(solve(Vt, res[i])) / info
  chis <- chis + ut[k + 1]^2 * info
  cols <- sort(unique(d$c[i]))
  Zl <- Zc[i, cols + 1, drop = FALSE]
  Vrow <- s2 * diag(length(i)) + tau * Zr[i, ] %*% t(Zr[i, ])
  A <- t(Zl) %*% solve(Vrow, Zl)
  cc <- solve(A, t(Zl) %*% solve(Vrow, res[i] - ut[k + 1]))
  ct[cols + 1] <- cc
  chic <- chic + sum(cc^2 / diag(solve(A)))
}
for (r in 0:(R - 1)) {
  i <- which(d$r == r)
  b <- mean(res[i] - ct[d$c[i] + 1] - ut[d$k[i] + 1])
  chir <- chir + b^2 * length(i) / s2
}
con <- file(file.path(out, "within_fit.txt"), "w")
f <- function(...) writeLines(paste(...), con)
v17 <- function(x) paste(sprintf("%.17g", x), collapse = " ")
f("counts", N, R, C, K)
for (i in 1:N) f("rec", d$k[i], d$r[i], d$c[i], v17(c(d$y[i], d$x[i], d$w[i], d$v[i], d$z[i])))
f("gamma", v17(g)); f("vcov", v17(as.vector(t(V)))); f("sigma2", v17(s2))
f("tau", v17(tau)); f("delta1", v17(d1)); f("delta2", v17(d2)); f("deviance", v17(deviance(fit)))
f("rowef", v17(rowef)); f("colef", v17(colef)); f("clusef", v17(clusef)); f("robust", v17(as.vector(t(robust))))
f("chisq", v17(c(chir, chic, chis)))
gols <- solve(t(X) %*% X, t(X) %*% d$y); e0 <- drop(d$y - X %*% gols)
nr <- tabulate(d$r + 1, R); bj <- tapply(e0, d$r, mean)
nk <- tabulate(d$k + 1, K); dk <- tapply(e0, d$k, mean)
e1 <- e0 - bj[d$r + 1] - dk[d$k + 1]
nc <- tabulate(d$c + 1, C); cc <- tapply(e1, d$c, mean)
ss <- sum((e1 - cc[d$c + 1])^2)
s20 <- ss / (N - R - C)
f("start", v17(c(s20, (sum(bj^2) - s20 * sum(1 / nr)) / R, (sum(cc^2) - s20 * sum(1 / nc)) / C,
                 (sum(dk^2) - s20 * sum(1 / nk)) / K)))
close(con)
cat("N", N, "R", R, "C", C, "K", K, "deviance", deviance(fit), "\n")

# within_weighted.txt: sampling weights of the same records (level 1, rows, clusters), the ML fit
# of the weighted model (designs scaled by sqrt(w1), row terms divided by sqrt(wr), column and
# cluster terms by sqrt(wl)) by direct optimisation of the dense likelihood, and the weighted
# covariance of its fixed effects in closed form: B X'V^-1 Vw V^-1 X B, B = (X'V^-1 X)^-1,
# Vw = s2 W + sum_r wr Zr tau Zr' + sum_l wl (Zc d1 Zc' + Zs d2 Zs').
#   Layout: "w1" N; "wr" R; "wl" K; "sigma2"; "tau"; "delta1"; "delta2"; "gamma" 5; "deviance";
#   "wcov" 25 by rows.
w1 <- round(runif(N, 0.5, 2), 3); wr <- round(runif(R, 0.5, 2), 3); wl <- round(runif(K, 0.5, 2), 3)
s <- sqrt(w1)
Xs <- s * X; ys <- s * d$y
Zrs <- s * Zr %*% diag(1 / sqrt(wr)); Zcs <- s * Zc %*% diag(1 / sqrt(wl[sapply(0:(C - 1), function(c) d$k[d$c == c][1]) + 1]))
Zss <- s * Zs %*% diag(1 / sqrt(wl))
ZZr <- Zrs %*% t(Zrs); ZZc <- Zcs %*% t(Zcs); ZZs <- Zss %*% t(Zss)
dev <- function(th) {
  v <- exp(th)
  Vm <- v[1] * diag(N) + v[2] * ZZr + v[3] * ZZc + v[4] * ZZs
  Vc <- chol(Vm); Vi <- chol2inv(Vc)
  g <- solve(t(Xs) %*% Vi %*% Xs, t(Xs) %*% Vi %*% ys)
  r <- ys - Xs %*% g
  drop(2 * sum(log(diag(Vc))) + t(r) %*% Vi %*% r + N * log(2 * pi))
}
opt <- optim(log(c(s2, tau, d1, d2)), dev, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
opt <- optim(opt$par, dev, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
v <- exp(opt$par)
Vm <- v[1] * diag(N) + v[2] * ZZr + v[3] * ZZc + v[4] * ZZs; Vi <- solve(Vm)
B <- solve(t(Xs) %*% Vi %*% Xs); gw <- B %*% t(Xs) %*% Vi %*% ys
Vw <- v[1] * diag(w1) + v[2] * Zrs %*% diag(wr) %*% t(Zrs)
wlc <- wl[sapply(0:(C - 1), function(c) d$k[d$c == c][1]) + 1]
Vw <- Vw + v[3] * Zcs %*% diag(wlc) %*% t(Zcs) + v[4] * Zss %*% diag(wl) %*% t(Zss)
wcov <- B %*% t(Xs) %*% Vi %*% Vw %*% Vi %*% Xs %*% B
con <- file(file.path(out, "within_weighted.txt"), "w")
f <- function(...) writeLines(paste(...), con)
f("w1", v17(w1)); f("wr", v17(wr)); f("wl", v17(wl))
f("sigma2", v17(v[1])); f("tau", v17(v[2])); f("delta1", v17(v[3])); f("delta2", v17(v[4]))
f("gamma", v17(gw)); f("deviance", v17(opt$value)); f("wcov", v17(as.vector(t(wcov))))
close(con)
cat("weighted deviance", opt$value, "\n")
