# Reference values of the linear spatial dependence model (random intercepts following a
# simultaneous autoregression u = rho W u + v), from an optim of the explicit ML likelihood
#   y ~ N(X gamma, sigma2 I + tau Z A^-1 A^-T Z'),  A = I - rho W,
# with W the row-standardised neighbour weights of spdep::nb2mat. Run from the repository root:
#   Rscript tools/veq2/spatial_fixtures.R
# Writes tests/data/veq2/spat_lin.csv (unit, y, x), tests/data/veq2/spat_nb.csv (0-based neighbour lists,
# -1 where a list ends) and tests/data/veq2/spat_lin.ref.
suppressPackageStartupMessages(library(spdep))
outdir <- "tests/data/veq2"
set.seed(2101)
nb <- cell2nb(5, 8, type = "rook")
J <- length(nb)
W <- nb2mat(nb, style = "W")
A0 <- diag(J) - 0.6 * W
u <- solve(A0, rnorm(J, sd = sqrt(0.8)))
nj <- sample(3:12, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
x <- round(rnorm(length(unit)), 4)
y <- round(1 + 0.5 * x + u[unit] + rnorm(length(unit)), 4)
write.csv(data.frame(unit = unit, y = y, x = x), file.path(outdir, "spat_lin.csv"), row.names = FALSE)
maxn <- max(card(nb))
nbm <- t(sapply(nb, function(v) c(v - 1, rep(-1, maxn - length(v)))))
colnames(nbm) <- paste0("n", seq_len(maxn))
write.csv(data.frame(unit = seq_len(J) - 1, nbm), file.path(outdir, "spat_nb.csv"), row.names = FALSE)

X <- cbind(1, x)
Z <- outer(unit, seq_len(J), "==") * 1
N <- length(y)
ev <- Re(eigen(W)$values)
low <- max(-1, min(ev)); high <- min(1, max(ev))
parts <- function(p) {
  s2 <- exp(p[1]); tau <- exp(p[2]); rho <- p[3]
  Ai <- solve(diag(J) - rho * W)
  V <- s2 * diag(N) + tau * Z %*% Ai %*% t(Ai) %*% t(Z)
  Vi <- solve(V)
  XVX <- t(X) %*% Vi %*% X
  g <- solve(XVX, t(X) %*% Vi %*% y)
  r <- y - X %*% g
  ll <- -0.5 * (N * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
  list(ll = ll, g = g, XVX = XVX, s2 = s2, tau = tau, rho = rho, Ai = Ai)
}
f <- function(p) -parts(p)$ll
fit <- optim(c(0, log(0.5), 0.3), f, method = "L-BFGS-B", lower = c(-5, -5, low + 1e-6),
             upper = c(5, 5, high - 1e-6), control = list(factr = 1, pgtol = 1e-12, maxit = 5000))
fit <- optim(fit$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
p <- parts(fit$par)
R <- p$Ai %*% t(p$Ai)
lines <- c(
  paste("gamma", paste(sprintf("%.12g", p$g), collapse = " ")),
  paste("tau", sprintf("%.12g", p$tau)),
  paste("rho", sprintf("%.12g", p$rho)),
  paste("sigma2", sprintf("%.12g", p$s2)),
  paste("loglik", sprintf("%.12g", p$ll)),
  paste("vcov", paste(sprintf("%.12g", as.vector(solve(p$XVX))), collapse = " ")),
  paste("avgvar", sprintf("%.12g", p$tau * sum(diag(R)) / J)),
  paste("avgcov", sprintf("%.12g", p$tau * (sum(R) - sum(diag(R))) / (J * (J - 1)))),
  paste("bounds", sprintf("%.12g", low), sprintf("%.12g", high)),
  paste("W", paste(sprintf("%.12g", as.vector(t(W))), collapse = " "))
)
writeLines(lines, file.path(outdir, "spat_lin.ref"))
