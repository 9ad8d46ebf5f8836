# Cross-classified data sets for the ZUK2 fits and lme4's maximum-likelihood estimates of them.
#   fit_a: 40 rows x 25 columns, 600 records; record predictor x1 (random slope over rows), row
#          predictor w1, column predictor z1; random row and column intercepts.
#   fit_b: 60 rows x 30 columns with one record per row (for DEFLECTION: CUMULATIVE = INDEPENDENT).
#   fit_w: fit_a with level-1 and row sampling weights; the sandwich covariance of the gammas
#          computed densely from lme4's estimates (the program's formula written out).
#   fit_d: 60 rows x 80 columns, 480 records, the model of fit_a: each row meets about 8 columns,
#          so the column system is full once the rows are absorbed (the dense route).
#   fit_e: as fit_d with an X1 slope that varies over columns too: random X1 slope over rows and
#          columns (two effects per column, 160 unknowns in the column system).
#   dm:    a small unbalanced design for double-mean centring: the program's formula and the
#          residuals of lm(x ~ factor(row) + factor(col)).
# Each data set is written as <name>.csv (row, col, l1 values; rows sorted), <name>_rows.csv,
# <name>_cols.csv and <name>.ref (key value lines, %.12g).
# usage: Rscript tools/zuk2/make_fit_fixtures.R tests/data/zuk2
suppressPackageStartupMessages({ library(lme4); library(Matrix) })
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/zuk2"
set.seed(20261217)

writeset <- function(name, d, rows, cols, ref) {
  write.csv(d, file.path(out, paste0(name, ".csv")), row.names = FALSE)
  write.csv(rows, file.path(out, paste0(name, "_rows.csv")), row.names = FALSE)
  write.csv(cols, file.path(out, paste0(name, "_cols.csv")), row.names = FALSE)
  lines <- sprintf("%s %.12g", names(ref), unlist(ref))
  writeLines(lines, file.path(out, paste0(name, ".ref")))
}

simulate <- function(nr, nc, n, onepr = FALSE) {
  ri <- if (onepr) 1:nr else sort(c(1:nr, sample(1:nr, n - nr, replace = TRUE)))
  ci <- sample(1:nc, length(ri), replace = TRUE)
  ci[1:nc] <- sample(1:nc)
  w1 <- round(rnorm(nr), 4); z1 <- round(runif(nc, 0, 2), 4)
  b0 <- rnorm(nr, 0, 1.0); b1 <- 0.3 * b0 + rnorm(nr, 0, 0.5); c0 <- rnorm(nc, 0, 0.8)
  x1 <- round(rnorm(length(ri)), 4)
  y <- round(2 + 0.5 * x1 + 0.7 * w1[ri] - 0.4 * z1[ci] + b0[ri] + b1[ri] * x1 + c0[ci] +
             rnorm(length(ri), 0, 1.2), 4)
  list(d = data.frame(row = ri - 1, col = ci - 1, y = y, x1 = x1),
       rows = data.frame(w1 = w1), cols = data.frame(z1 = z1))
}

fitref <- function(s, slope = TRUE, weights = NULL) {
  dd <- s$d
  dd$w1 <- s$rows$w1[dd$row + 1]; dd$z1 <- s$cols$z1[dd$col + 1]
  dd$r <- factor(dd$row); dd$c <- factor(dd$col)
  f <- if (slope) y ~ x1 + w1 + z1 + (1 + x1 | r) + (1 | c) else y ~ x1 + w1 + z1 + (1 | r) + (1 | c)
  m <- lmer(f, data = dd, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.2, rhoend = 1e-12, maxfun = 1e5),
                                  check.conv.grad = "ignore"))
  vc <- VarCorr(m)
  tr <- as.matrix(vc$r); tc <- as.matrix(vc$c)
  fe <- fixef(m); se <- sqrt(diag(as.matrix(vcov(m))))
  # gamma order of the program: intercept, W1, Z1, X1
  o <- c(1, 3, 4, 2)
  ref <- list(sigma2 = sigma(m)^2, deviance = deviance(m))
  for (k in 1:4) { ref[[paste0("gamma", k - 1)]] <- fe[o[k]]; ref[[paste0("se", k - 1)]] <- se[o[k]] }
  ref$taurows00 <- tr[1, 1]
  if (slope) { ref$taurows10 <- tr[2, 1]; ref$taurows11 <- tr[2, 2] }
  ref$taucols00 <- tc[1, 1]
  list(m = m, ref = ref, dd = dd)
}

# fit_a
a <- simulate(40, 25, 600)
fa <- fitref(a)
writeset("fit_a", a$d, a$rows, a$cols, fa$ref)

# fit_b: one record per row (row variance and sigma2 are told apart only with sigma2 fixed; the
# program's two column-effect structures are compared with each other, so no reference).
b <- simulate(60, 30, 60, onepr = TRUE)
writeset("fit_b", b$d, b$rows, b$cols, list(records = nrow(b$d)))

# dm: double-mean centring of x1 on an unbalanced design.
dm <- data.frame(row = c(0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3), col = c(0, 1, 1, 0, 2, 1, 2, 2, 0, 1, 2),
                 y = c(3.1, 2.4, 5.0, 1.2, 4.4, 2.2, 3.3, 0.7, 1.9, 2.8, 3.6),
                 x1 = c(1.5, -0.3, 2.2, 0.4, 1.1, -1.0, 0.6, 2.5, 0.0, 1.8, -0.7))
rowmean <- ave(dm$x1, dm$row)
xs <- dm$x1 - rowmean
cnt <- ave(rep(1, nrow(dm)), dm$row, FUN = sum)
ncell <- ave(rep(1, nrow(dm)), dm$row, dm$col, FUN = sum)
ind <- 1 - ncell / cnt
C <- matrix(0, nrow(dm), 3); C[cbind(1:nrow(dm), dm$col + 1)] <- ind
S <- crossprod(C)
part <- xs - C %*% solve(S, crossprod(C, xs))
lmres <- residuals(lm(x1 ~ factor(row) + factor(col), data = dm))
ref <- list()
for (k in seq_len(nrow(dm))) ref[[sprintf("part%d", k - 1)]] <- part[k]
for (k in seq_len(nrow(dm))) ref[[sprintf("lm%d", k - 1)]] <- lmres[k]
writeset("dm", dm, data.frame(w1 = c(0.1, 0.2, 0.3, 0.4)), data.frame(z1 = c(1, 2, 3)), ref)

# fit_w: fit_a with a level-1 weight WT and a row weight RW. The program's weighted run from
# starting values theta0 (lme4's unweighted estimates, rounded) with one iteration: its GLS
# gammas at theta0 and the sandwich covariance of the weighted design rows (level-1 weights as
# the program normalises them; Zb rows divided by the square root of the row weight), with the
# variance components of the M-step that follows theta0.
w <- a
w$d$wt <- round(runif(nrow(w$d), 0.5, 2), 3)
w$rows$rw <- round(runif(nrow(w$rows), 0.5, 3), 3)
th0 <- list(s2 = round(fa$ref$sigma2, 4), tr = matrix(round(c(fa$ref$taurows00, fa$ref$taurows10, fa$ref$taurows10,
                                                                fa$ref$taurows11), 4), 2),
            tc = matrix(round(fa$ref$taucols00, 4), 1), g = round(unlist(fa$ref[paste0("gamma", 0:3)]), 4))
rw <- w$rows$rw / mean(w$rows$rw)
l1 <- w$d$wt / ave(w$d$wt, w$d$row)
l1 <- l1 * rw[w$d$row + 1]
l1 <- l1 / mean(l1)
N <- nrow(w$d); nr <- nrow(w$rows); nc <- nrow(w$cols)
X <- cbind(1, w$rows$w1[w$d$row + 1], w$cols$z1[w$d$col + 1], w$d$x1)
Zb <- matrix(0, N, 2 * nr); Zc <- matrix(0, N, nc)
for (i in 1:N) { r <- w$d$row[i]; Zb[i, 2 * r + 1:2] <- c(1, w$d$x1[i]) / sqrt(rw[r + 1]); Zc[i, w$d$col[i] + 1] <- 1 }
s1 <- sqrt(l1)
Xs <- X * s1; Zbs <- Zb * s1; Zcs <- Zc * s1; ys <- w$d$y * s1
Z <- cbind(Zbs, Zcs)
Pinv <- function(tr, tc) as.matrix(bdiag(c(replicate(nr, solve(tr), simplify = FALSE), replicate(nc, solve(tc), simplify = FALSE))))
Cf <- crossprod(Z) + th0$s2 * Pinv(th0$tr, th0$tc)
Ci <- solve(Cf)
V0 <- th0$s2 * diag(N) + Z %*% as.matrix(bdiag(c(replicate(nr, th0$tr, simplify = FALSE), replicate(nc, th0$tc, simplify = FALSE)))) %*% t(Z)
M <- th0$s2 * crossprod(Xs, solve(V0, Xs))
gcov <- solve(M)
gam <- solve(crossprod(Xs, solve(V0, Xs)), crossprod(Xs, solve(V0, ys)))
# The M-step from theta0 (E-step with the starting gammas).
res <- ys - Xs %*% th0$g
uh <- Ci %*% crossprod(Z, res)
trn <- matrix(0, 2, 2)
for (r in 0:(nr - 1)) { k <- 2 * r + 1:2; trn <- trn + uh[k] %*% t(uh[k]) + th0$s2 * Ci[k, k] }
trn <- trn / nr
tcn <- 0
for (c in 1:nc) { k <- 2 * nr + c; tcn <- tcn + uh[k]^2 + th0$s2 * Ci[k, k] }
tcn <- matrix(tcn / nc, 1)
e <- res - Z %*% uh
s2n <- (sum(e^2) + th0$s2 * sum(diag(crossprod(Z) %*% Ci))) / N
# The sandwich: U = X - Z Cf^-1 Z'X (rows absorbed and columns solved at theta0), b_r its row part.
UU <- Ci %*% crossprod(Z, Xs)
U <- Xs - Z %*% UU
B1 <- crossprod(U * l1, U)
Pr <- solve(trn); Pc <- solve(tcn)
B2 <- matrix(0, 4, 4)
for (r in 0:(nr - 1)) { b <- UU[2 * r + 1:2, , drop = FALSE]; B2 <- B2 + rw[r + 1] * t(b) %*% Pr %*% b }
for (c in 1:nc) { g <- UU[2 * nr + c, , drop = FALSE]; B2 <- B2 + t(g) %*% Pc %*% g }
Bm <- s2n * B1 + s2n^2 * B2
wcov <- gcov %*% Bm %*% gcov
ref <- list(sigma2 = s2n, taurows00 = trn[1, 1], taurows10 = trn[2, 1], taurows11 = trn[2, 2], taucols00 = tcn[1, 1])
for (k in 1:4) ref[[paste0("gamma", k - 1)]] <- gam[k]
for (i in 1:4) for (j in 1:4) ref[[sprintf("wcov%d%d", i - 1, j - 1)]] <- wcov[i, j]
writeset("fit_w", w$d, w$rows, w$cols, ref)
writeLines(c("#SIGMA2", sprintf("%.4f", th0$s2), "#TAU(ROWS)", sprintf("%.4f", th0$tr[1, 1]),
             sprintf("%.4f %.4f", th0$tr[2, 1], th0$tr[2, 2]), "#TAU(COLUMNS)", sprintf("%.4f", th0$tc[1, 1]),
             "#GAMMA", sprintf("%.4f", th0$g)), file.path(out, "fit_w.sv"))

# fit_d (made last, so that the data sets above keep their draws)
dd <- simulate(60, 80, 480)
fd <- fitref(dd)
writeset("fit_d", dd$d, dd$rows, dd$cols, fd$ref)

# fit_e (after fit_d)
e <- simulate(60, 80, 480)
c1 <- rnorm(80, 0, 0.5)
e$d$y <- round(e$d$y + c1[e$d$col + 1] * e$d$x1, 4)
ed <- e$d
ed$w1 <- e$rows$w1[ed$row + 1]; ed$z1 <- e$cols$z1[ed$col + 1]
ed$r <- factor(ed$row); ed$c <- factor(ed$col)
me <- lmer(y ~ x1 + w1 + z1 + (1 + x1 | r) + (1 + x1 | c), data = ed, REML = FALSE,
           control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.2, rhoend = 1e-12, maxfun = 1e5),
                                 check.conv.grad = "ignore"))
vce <- VarCorr(me); tre <- as.matrix(vce$r); tce <- as.matrix(vce$c); fee <- fixef(me)
refe <- list(sigma2 = sigma(me)^2, deviance = deviance(me))
for (k in 1:4) refe[[paste0("gamma", k - 1)]] <- fee[c(1, 3, 4, 2)[k]]
refe$taurows00 <- tre[1, 1]; refe$taurows10 <- tre[2, 1]; refe$taurows11 <- tre[2, 2]
refe$taucols00 <- tce[1, 1]; refe$taucols10 <- tce[2, 1]; refe$taucols11 <- tce[2, 2]
writeset("fit_e", e$d, e$rows, e$cols, refe)

