# Reference values of the non-linear spatial dependence model (Bernoulli and Poisson outcomes,
# random intercepts u = rho W u + v) by penalized quasi-likelihood, written out as a loop:
#   eta = X gamma + Z u-hat, mu by the link, w = var(mu), z = eta + (y - mu) / w;
#   each pass maximises the spatial likelihood of the working model
#     sqrt(w) z ~ N(sqrt(w) X gamma, I + tau S A^-1 A^-T S'),  S = diag(sqrt(w)) Z,  A = I - rho W
#   (level-1 variance fixed at 1) over (tau, rho) with gamma by GLS; u-hat is its posterior mean.
# W is spdep::nb2mat of the 40-unit lattice of tools/veq2/spatial_fixtures.R (tests/data/veq2/spat_nb.csv).
# Run from the repository root:  Rscript tools/veq2/spatial_pql_fixtures.R
# Writes tests/data/veq2/spat_pql.csv (unit, yb, yp, x) and tests/data/veq2/spat_pql.ref.
suppressPackageStartupMessages(library(spdep))
outdir <- "tests/data/veq2"
set.seed(2105)
nb <- cell2nb(5, 8, type = "rook")
J <- length(nb)
W <- nb2mat(nb, style = "W")
A0 <- diag(J) - 0.6 * W
u <- solve(A0, rnorm(J, sd = sqrt(0.6)))
nj <- sample(6:16, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
N <- length(unit)
x <- round(rnorm(N), 4)
yb <- rbinom(N, 1, plogis(-0.3 + 0.8 * x + u[unit]))
yp <- rpois(N, exp(0.2 + 0.4 * x + u[unit]))
write.csv(data.frame(unit = unit, yb = yb, yp = yp, x = x), file.path(outdir, "spat_pql.csv"), row.names = FALSE)

X <- cbind(1, x)
Z <- outer(unit, seq_len(J), "==") * 1
ev <- Re(eigen(W)$values)
low <- max(-1, min(ev)); high <- min(1, max(ev))

# ML fit of the working model; returns gamma, tau, rho and u-hat.
workfit <- function(z, w, start) {
  sw <- sqrt(w)
  ys <- sw * z; Xs <- sw * X; S <- sw * Z
  parts <- function(p) {
    tau <- exp(p[1]); rho <- p[2]
    Ai <- solve(diag(J) - rho * W)
    R <- Ai %*% t(Ai)
    V <- diag(N) + tau * S %*% R %*% t(S)
    Vi <- solve(V)
    g <- solve(t(Xs) %*% Vi %*% Xs, t(Xs) %*% Vi %*% ys)
    r <- ys - Xs %*% g
    ll <- -0.5 * (as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
    list(ll = ll, g = g, tau = tau, rho = rho, u = tau * R %*% t(S) %*% (Vi %*% r))
  }
  f <- function(p) -parts(p)$ll
  fit <- optim(start, f, method = "L-BFGS-B", lower = c(-8, low + 1e-6), upper = c(3, high - 1e-6),
               control = list(factr = 1, pgtol = 1e-12, maxit = 5000))
  fit <- optim(fit$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
  p <- parts(fit$par)
  p$par <- fit$par
  p
}

pqlloop <- function(y, family) {
  g0 <- coef(glm(y ~ x, family = family))
  eta <- as.vector(X %*% g0)
  start <- c(log(0.5), 0.3)
  old <- NULL
  for (pass in 1:200) {
    mu <- family$linkinv(eta)
    w <- family$variance(mu)
    z <- eta + (y - mu) / w
    p <- workfit(z, w, start)
    start <- p$par
    cur <- c(p$g, p$tau)
    eta <- as.vector(X %*% p$g + Z %*% p$u)
    if (!is.null(old) && max(abs(cur - old) / pmax(abs(old), 1e-8)) < 1e-9) break
    old <- cur
  }
  c(paste("gamma", paste(sprintf("%.12g", p$g), collapse = " ")),
    paste("tau", sprintf("%.12g", p$tau)),
    paste("rho", sprintf("%.12g", p$rho)),
    paste("uhat", paste(sprintf("%.12g", p$u), collapse = " ")),
    paste("passes", pass))
}

bern <- pqlloop(yb, binomial())
pois <- pqlloop(yp, poisson())
writeLines(c(paste0("bern_", bern), paste0("pois_", pois)), file.path(outdir, "spat_pql.ref"))
