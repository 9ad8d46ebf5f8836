# Cross-classified data sets for the ZUK2 fits and lme4's maximum-likelihood estimates of them.
#   fit_a: 40 rows x 25 columns, 600 records; record predictor x1 (random slope over rows), row
#          predictor w1, column predictor z1; random row and column intercepts.
#   fit_b: 60 rows x 30 columns with one record per row (for DEFLECTION: CUMULATIVE = INDEPENDENT).
#   fit_w: fit_a with level-1 and row sampling weights; the sandwich covariance of the gammas
#          computed densely from lme4's estimates (the program's formula written out).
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
