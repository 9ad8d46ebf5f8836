# Reference values of a weighted linear spatial run (LEVEL1WEIGHT:V) on tests/data/veq2/spat_lin.csv:
# the weights as setweights normalises them (unit weight = the unit's mean V relative to the mean
# over units; V relative to its unit mean times the unit weight, mean 1 over all records), then
# the ML fit of the weighted data the spatial engine builds:
#   sqrt(w) y ~ N(sqrt(w) X gamma, sigma2 I + tau S A^-1 A^-T S'),  S = diag(sqrt(w) / sqrt(w2_j)) Z,
# by optim (explicit likelihood). Run from the repository root:
#   Rscript tools/veq2/spatial_weighted_fixture.R      (writes tests/data/veq2/spat_weighted.ref)
d <- read.csv("tests/data/veq2/spat_lin.csv")
ref <- strsplit(readLines("tests/data/veq2/spat_lin.ref"), " ")
ref <- setNames(lapply(ref, function(v) as.numeric(v[-1])), sapply(ref, `[`, 1))
J <- 40
W <- matrix(ref$W, J, J, byrow = TRUE)
d$k <- ave(seq_len(nrow(d)), d$unit, FUN = function(i) seq_along(i) - 1)
V <- 1 + (d$unit + d$k) %% 3
l2w <- as.numeric(tapply(V, d$unit, mean))
l2w <- l2w / mean(l2w)
w <- unlist(lapply(seq_len(J), function(j) { v <- V[d$unit == j]; v / mean(v) * l2w[j] }))
w <- w / mean(w)
N <- nrow(d)
X <- cbind(1, d$x) * sqrt(w)
y <- d$y * sqrt(w)
Z <- outer(d$unit, seq_len(J), "==") * (sqrt(w) / sqrt(l2w[d$unit]))
parts <- function(p) {
  s2 <- exp(p[1]); tau <- exp(p[2]); rho <- p[3]
  Ai <- solve(diag(J) - rho * W)
  Vm <- s2 * diag(N) + tau * Z %*% Ai %*% t(Ai) %*% t(Z)
  Vi <- solve(Vm)
  g <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% y)
  r <- y - X %*% g
  ll <- -0.5 * (N * log(2 * pi) + as.numeric(determinant(Vm)$modulus) + sum(r * (Vi %*% r)))
  list(ll = ll, g = g, s2 = s2, tau = tau, rho = rho)
}
f <- function(p) -parts(p)$ll
fit <- optim(c(log(ref$sigma2), log(ref$tau), ref$rho), f, method = "L-BFGS-B", lower = c(-3, -3, -1 + 1e-6), upper = c(3, 3, 1 - 1e-6),
             control = list(factr = 1, pgtol = 1e-12, maxit = 5000))
fit <- optim(fit$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
p <- parts(fit$par)
writeLines(c(
  paste("l1weights", paste(sprintf("%.15g", w), collapse = " ")),
  paste("l2weights", paste(sprintf("%.15g", l2w), collapse = " ")),
  paste("gamma", paste(sprintf("%.12g", p$g), collapse = " ")),
  paste("tau", sprintf("%.12g", p$tau)),
  paste("rho", sprintf("%.12g", p$rho)),
  paste("sigma2", sprintf("%.12g", p$s2)),
  paste("loglik", sprintf("%.12g", p$ll))
), "tests/data/veq2/spat_weighted.ref")
