# Maximum-likelihood references for multi-category outcomes without random effects:
# ordinal (cumulative logit, MASS::polr, polished by ordinal::clm) and multinomial
# (baseline logits with the highest category the reference, nnet::multinom, polished by
# Newton steps on the exact log-likelihood).
# Writes tests/data/common/catfit.csv and tests/data/common/catfit.ref.
suppressMessages({library(MASS); library(nnet); library(ordinal)})
set.seed(16)
n <- 400
x1 <- round(rnorm(n), 4); x2 <- round(runif(n), 4)
lp <- 0.8 * x1 - 1.2 * x2
u <- runif(n)
yo <- 1 + (u > plogis(-0.7 + lp)) + (u > plogis(0.9 + lp))          # 1..3, ordinal
e <- cbind(0.5 + 0.9 * x1, -0.3 - 1.0 * x2, 0)
pr <- exp(e) / rowSums(exp(e))
ym <- apply(pr, 1, function(p) sample(1:3, 1, prob = p)) * 10        # 10, 20, 30
write.csv(data.frame(yo = yo, ym = ym, x1 = x1, x2 = x2), "tests/data/common/catfit.csv", row.names = FALSE)

# Ordinal: polr gives logit P(y <= k) = zeta_k - x'beta; here logit P(y <= c_k) =
# intercept + threshold_k + x'gamma with threshold_0 = 0.
po <- polr(factor(yo) ~ x1 + x2, method = "logistic")
cm <- clm(factor(yo) ~ x1 + x2, control = clm.control(gradTol = 1e-12, relTol = 1e-14, maxIter = 500))
stopifnot(max(abs(cm$beta - po$coefficients)) < 1e-3)
zeta <- cm$alpha; beta <- cm$beta
ord <- c(zeta[1], -beta, zeta[2] - zeta[1])
cat("polr-vs-clm max difference", max(abs(c(po$zeta, po$coefficients) - c(zeta, beta))), "\n")

# Multinomial: highest category the reference.
f <- relevel(factor(ym), ref = "30")
mn <- multinom(f ~ x1 + x2, trace = FALSE, reltol = 1e-14, maxit = 1000)
b <- as.vector(t(coef(mn)))        # category 10: (1, x1, x2), then category 20
X <- cbind(1, x1, x2)
Y <- cbind(ym == 10, ym == 20) * 1
for (it in 1:50) {
  B <- matrix(b, 3)
  eta <- X %*% B; p <- exp(eta) / (1 + rowSums(exp(eta)))
  g <- as.vector(t(X) %*% (Y - p))
  H <- matrix(0, 6, 6)
  for (i in 1:n) {
    W <- diag(p[i, ]) - tcrossprod(p[i, ])
    H <- H + kronecker(W, tcrossprod(X[i, ]))
  }
  b <- b + solve(H, g)
}
cat("multinom-vs-newton max difference", max(abs(b - as.vector(t(coef(mn))))), "\n")
con <- file("tests/data/common/catfit.ref", "w")
writeLines(sprintf("ordinal %s", paste(sprintf("%.12f", ord), collapse = " ")), con)
writeLines(sprintf("multinomial %s", paste(sprintf("%.12f", b), collapse = " ")), con)
close(con)
