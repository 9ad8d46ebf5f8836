# Reference values of the non-linear spatial dependence model (Poisson outcome yp of
# tests/data/veq2/spat_pql.csv, random intercepts u = rho W u + v) with a known level-1 variance per
# record, v_i = 0.5 + 0.5 ((i - 1) mod 4) in record order, by penalized quasi-likelihood:
#   eta = X gamma + Z u-hat, mu = exp(eta), w = mu / v_i, z = eta + (y - mu) / mu;
#   each pass maximises the spatial likelihood of the working model
#     sqrt(w) z ~ N(sqrt(w) X gamma, I + tau S A^-1 A^-T S'),  S = diag(sqrt(w)) Z,  A = I - rho W
#   over (tau, rho) with gamma by GLS; u-hat is its posterior mean.
# Run from the repository root:  Rscript tools/veq2/vknown/spatial_pql_vknown_fixture.R
# Writes tests/data/veq2/vknown/spatpql_v.ref.
# W: the row-standardised weights of the 40-unit lattice as tools/veq2/spatial_fixtures.R stored them.
d <- read.csv("tests/data/veq2/spat_pql.csv")
ref <- readLines("tests/data/veq2/spat_lin.ref")
J <- 40
W <- matrix(as.numeric(strsplit(sub("^W ", "", ref[grep("^W ", ref)]), " ")[[1]]), J, J, byrow = TRUE)
N <- nrow(d)
v <- 0.5 + 0.5 * ((seq_len(N) - 1) %% 4)
X <- cbind(1, d$x)
Z <- outer(d$unit, seq_len(J), "==") * 1
ev <- Re(eigen(W)$values)
low <- max(-1, min(ev)); high <- min(1, max(ev))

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

eta <- as.vector(X %*% coef(glm(yp ~ x, family = poisson, weights = 1 / v, data = d)))
start <- c(log(0.5), 0.3)
old <- NULL
for (pass in 1:200) {
  mu <- exp(eta)
  z <- eta + (d$yp - mu) / mu
  p <- workfit(z, mu / v, start)
  start <- p$par
  cur <- c(p$g, p$tau)
  eta <- as.vector(X %*% p$g + Z %*% p$u)
  if (!is.null(old) && max(abs(cur - old) / pmax(abs(old), 1e-8)) < 1e-9) break
  old <- cur
}
writeLines(c(paste("gamma", paste(sprintf("%.12g", p$g), collapse = " ")),
             paste("tau", sprintf("%.12g", p$tau)),
             paste("rho", sprintf("%.12g", p$rho)),
             paste("passes", pass)),
           "tests/data/veq2/vknown/spatpql_v.ref")
