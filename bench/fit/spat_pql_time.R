# Times the R PQL loop of tools/veq2/spatial_pql_fixtures.R for the Bernoulli outcome (the peer of
# bench/fit/spatbench.sh). Run from the repository root.
suppressPackageStartupMessages(library(spdep))
d <- read.csv("tests/data/veq2/spat_pql.csv")
nb <- cell2nb(5, 8, type = "rook")
J <- length(nb); W <- nb2mat(nb, style = "W")
X <- cbind(1, d$x); Z <- outer(d$unit, seq_len(J), "==") * 1; N <- nrow(d)
ev <- Re(eigen(W)$values); low <- max(-1, min(ev)); high <- min(1, max(ev))
workfit <- function(z, w, start) {
  sw <- sqrt(w); ys <- sw * z; Xs <- sw * X; S <- sw * Z
  parts <- function(p) {
    tau <- exp(p[1]); rho <- p[2]
    Ai <- solve(diag(J) - rho * W); R <- Ai %*% t(Ai)
    V <- diag(N) + tau * S %*% R %*% t(S); Vi <- solve(V)
    g <- solve(t(Xs) %*% Vi %*% Xs, t(Xs) %*% Vi %*% ys); r <- ys - Xs %*% g
    list(ll = -0.5 * (as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r))), g = g, tau = tau, rho = rho,
         u = tau * R %*% t(S) %*% (Vi %*% r))
  }
  fit <- optim(start, function(p) -parts(p)$ll, method = "L-BFGS-B", lower = c(-8, low + 1e-6),
               upper = c(3, high - 1e-6))
  p <- parts(fit$par); p$par <- fit$par; p
}
t0 <- proc.time()[["elapsed"]]
fam <- binomial(); y <- d$yb
eta <- as.vector(X %*% coef(glm(y ~ d$x, family = fam))); start <- c(log(0.5), 0.3); old <- NULL
for (pass in 1:200) {
  mu <- fam$linkinv(eta); w <- fam$variance(mu); z <- eta + (y - mu) / w
  p <- workfit(z, w, start); start <- p$par; cur <- c(p$g, p$tau)
  eta <- as.vector(X %*% p$g + Z %*% p$u)
  if (!is.null(old) && max(abs(cur - old) / pmax(abs(old), 1e-8)) < 1e-7) break
  old <- cur
}
cat(sprintf("R_pql_loop_seconds %.2f (passes %d, rho %.5f)\n", proc.time()[["elapsed"]] - t0, pass, p$rho))
