# Reference values of a Bernoulli fit with a random intercept and slope whose correlation is 1 at
# the maximum of the likelihood (simulated with a correlation of 1): the maximum of the
# likelihood integrated by adaptive Gauss-Hermite quadrature (20 x 20 points per unit, centred at
# the mode and scaled by the curvature there) in the coordinates v of u = L v, v standard normal,
# so that the factor L of T may reach the boundary; found by nlminb in (gamma, L), started from
# lme4::glmer's Laplace fit.
# Run by hand: Rscript tools/veq2/agq_boundary_fixture.R  (writes tests/data/veq2/agq_bound.*)
suppressPackageStartupMessages({ library(lme4); library(statmod) })
out <- "tests/data/veq2"
set.seed(1)
J <- 60; n <- 15
unit <- rep(seq_len(J), each = n)
w <- round(rnorm(J), 4)
x <- round(rnorm(J * n), 4)
e1 <- rnorm(J); e2 <- rnorm(J)
u0 <- e1
u1 <- 0.5 * e1 + 0 * e2
y <- rbinom(J * n, 1, plogis(-0.4 + 0.5 * w[unit] + (0.8 + u1[unit]) * x + u0[unit]))
d <- data.frame(unit = unit, y = y, x = x, w = w[unit])
write.csv(d, file.path(out, "agq_bound.csv"), row.names = FALSE)

gq <- gauss.quad(20, "hermite")
grid <- expand.grid(a = seq_along(gq$nodes), b = seq_along(gq$nodes))
x1 <- gq$nodes[grid$a]; x2 <- gq$nodes[grid$b]
lw <- log(gq$weights[grid$a]) + log(gq$weights[grid$b]) + x1^2 + x2^2
X <- cbind(1, d$w, d$x); Z <- cbind(1, d$x); id <- d$unit
# -2 ln L at theta = (gamma (3), L11, L21, L22).
dev <- function(theta) {
  fe <- drop(X %*% theta[1:3]); L <- matrix(c(theta[4], theta[5], 0, theta[6]), 2); ZL <- Z %*% L
  v <- matrix(0, J, 2)
  for (it in 1:100) {
    mu <- plogis(fe + rowSums(ZL * v[id, ])); r <- y - mu; wt <- mu * (1 - mu)
    g1 <- rowsum(ZL[, 1] * r, id)[, 1] - v[, 1]; g2 <- rowsum(ZL[, 2] * r, id)[, 1] - v[, 2]
    h11 <- rowsum(ZL[, 1]^2 * wt, id)[, 1] + 1; h12 <- rowsum(ZL[, 1] * ZL[, 2] * wt, id)[, 1]
    h22 <- rowsum(ZL[, 2]^2 * wt, id)[, 1] + 1; det <- h11 * h22 - h12^2
    step <- cbind((h22 * g1 - h12 * g2) / det, (h11 * g2 - h12 * g1) / det)
    v <- v + step
    if (max(abs(step)) < 1e-12) break
  }
  c11 <- sqrt(2 * h22 / det); c21 <- -2 * h12 / det / c11; c22 <- sqrt(2 * h11 / det - c21^2)
  ll <- sapply(seq_along(x1), function(q) {
    va <- v[, 1] + c11 * x1[q]; vb <- v[, 2] + c21 * x1[q] + c22 * x2[q]
    eta <- fe + ZL[, 1] * va[id] + ZL[, 2] * vb[id]
    rowsum(y * eta - log1p(exp(eta)), id)[, 1] - 0.5 * (va^2 + vb^2) + lw[q]
  })
  mx <- apply(ll, 1, max)
  -2 * sum(mx + log(rowSums(exp(ll - mx))) + log(c11 * c22) - log(2 * pi))
}
m <- glmer(y ~ w + x + (1 + x | unit), data = d, family = binomial,
           control = glmerControl(optimizer = "bobyqa", check.conv.singular = "ignore"))
L0 <- t(chol(VarCorr(m)$unit + diag(1e-8, 2)))
fit <- nlminb(c(fixef(m), L0[1, 1], L0[2, 1], L0[2, 2]), dev, control = list(rel.tol = 1e-14, eval.max = 5000, iter.max = 3000))
L <- matrix(c(fit$par[4], fit$par[5], 0, fit$par[6]), 2); T <- L %*% t(L)
fmt <- function(x) paste(sprintf("%.15g", x), collapse = " ")
writeLines(c(paste("gamma", fmt(fit$par[1:3])), paste("tau", fmt(c(T[1, 1], T[2, 1], T[2, 2]))),
             paste("loglik", fmt(-fit$objective / 2)), paste("laplace", fmt(as.numeric(logLik(m))))),
           file.path(out, "agq_bound.ref"))
