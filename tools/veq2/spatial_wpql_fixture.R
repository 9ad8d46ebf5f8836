# Reference values of a weighted non-linear spatial run (Bernoulli outcome YB on XV of
# tests/data/veq2/spat_pql.csv, random intercepts u = rho W u + v, LEVEL1WEIGHT:WT1, LEVEL2WEIGHT:WT2),
# by penalized quasi-likelihood written out as a loop:
#   eta = X gamma + Z u-hat, mu = plogis(eta), v = mu (1 - mu), z = eta + (y - mu) / v;
#   each pass maximises the spatial likelihood of the weighted working model
#     sqrt(v w) z ~ N(sqrt(v w) X gamma, I + tau S A^-1 A^-T S'),  S = diag(sqrt(v w) / sqrt(w2_j)) Z,
#   (level-1 variance fixed at 1) over (tau, rho) with gamma by GLS; u-hat is its posterior mean and
#   enters the next linear predictor as it is.
# Weights as the program normalises them: WT1 relative to its unit mean times the unit's WT2 relative
# to the mean over units, then scaled to mean 1 over all records (w); w2_j the unit's normalised WT2.
# Standard errors of gamma: H B H with H = (X'V^-1 X)^-1 of the weighted working model and
#   B = S1 + E' P^-1 E - (C' Su K1 + K1' Su C) + K1' Su D Su K1,
# P = A'A / tau, Su = (P + S'S)^-1, C = S'X, K1 = S' diag(w) X, D = diag(sum w S^2), S1 = X' diag(w) X,
# E = diag(sqrt(w2)) P Su C (all with the weighted working rows of the last pass).
# Also the same fit with every weight 1 (to be the unweighted run; ONE is a constant weight).
# Run from the repository root:  Rscript tools/spatial_wpql_fixture.R
# Writes tests/data/veq2/rawdata/spatw1.dta, spatw2.dta and tests/data/veq2/spat_wpql.ref.
suppressPackageStartupMessages(library(haven))
d <- read.csv("tests/data/veq2/spat_pql.csv")
nbf <- read.csv("tests/data/veq2/spat_nb.csv")
J <- 40
N <- nrow(d)
d$k <- ave(seq_len(N), d$unit, FUN = function(i) seq_along(i) - 1)
V <- 1 + (d$unit + d$k) %% 3
V2 <- 0.5 + (seq_len(J) %% 4) * 0.5
write_dta(data.frame(UNIT = d$unit, YB = as.numeric(d$yb), XV = d$x, WT1 = as.numeric(V), ONE = 1),
          "tests/data/veq2/rawdata/spatw1.dta", version = 12)
write_dta(data.frame(UNIT = seq_len(J), GRP = as.numeric(seq_len(J) %% 2), WT2 = V2),
          "tests/data/veq2/rawdata/spatw2.dta", version = 12)

# W from the neighbour lists: row i has 1/n_i at each neighbour of unit i.
W <- matrix(0, J, J)
for (r in seq_len(nrow(nbf))) {
  nb <- unlist(nbf[r, paste0("n", 1:4)])
  nb <- nb[nb >= 0]
  W[nbf$unit[r] + 1, nb + 1] <- 1 / length(nb)
}
ev <- Re(eigen(W)$values)
low <- max(-1, min(ev)); high <- min(1, max(ev))
X <- cbind(1, d$x)
Z <- outer(d$unit, seq_len(J), "==") * 1
y <- d$yb

workfit <- function(z, v, w, w2, start) {
  sw <- sqrt(v * w)
  ys <- sw * z; Xs <- sw * X; S <- (sw / sqrt(w2[d$unit])) * Z
  parts <- function(p) {
    tau <- exp(p[1]); rho <- p[2]
    Ai <- solve(diag(J) - rho * W)
    R <- Ai %*% t(Ai)
    Vm <- diag(N) + tau * S %*% R %*% t(S)
    Vi <- solve(Vm)
    H <- solve(t(Xs) %*% Vi %*% Xs)
    g <- H %*% t(Xs) %*% Vi %*% ys
    r <- ys - Xs %*% g
    ll <- -0.5 * (as.numeric(determinant(Vm)$modulus) + sum(r * (Vi %*% r)))
    list(ll = ll, g = g, H = H, tau = tau, rho = rho, u = tau * R %*% t(S) %*% (Vi %*% r))
  }
  f <- function(p) -parts(p)$ll
  fit <- optim(start, f, method = "L-BFGS-B", lower = c(-8, low + 1e-6), upper = c(3, high - 1e-6),
               control = list(factr = 1, pgtol = 1e-12, maxit = 5000))
  fit <- optim(fit$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
  p <- parts(fit$par)
  A <- diag(J) - p$rho * W
  P <- t(A) %*% A / p$tau
  Su <- solve(P + t(S) %*% S)
  C <- t(S) %*% Xs
  K1 <- t(S) %*% (w * Xs)
  D <- diag(colSums(w * S^2))
  S1 <- t(Xs) %*% (w * Xs)
  E <- sqrt(w2) * (P %*% Su %*% C)
  B <- S1 + t(E) %*% solve(P) %*% E - (t(C) %*% Su %*% K1 + t(K1) %*% Su %*% C) + t(K1) %*% Su %*% D %*% Su %*% K1
  p$Vw <- p$H %*% B %*% p$H
  p$par <- fit$par
  p
}

pqlloop <- function(w, w2) {
  eta <- as.vector(X %*% coef(glm(y ~ X - 1, family = binomial(), weights = w)))
  start <- c(log(0.5), 0.3)
  old <- NULL
  for (pass in 1:200) {
    mu <- plogis(eta)
    v <- mu * (1 - mu)
    z <- eta + (y - mu) / v
    p <- workfit(z, v, w, w2, start)
    start <- p$par
    cur <- c(p$g, p$tau, p$rho)
    eta <- as.vector(X %*% p$g + Z %*% p$u)
    if (!is.null(old) && max(abs(cur - old) / pmax(abs(old), 1e-8)) < 1e-10) break
    old <- cur
  }
  c(paste("gamma", paste(sprintf("%.12g", p$g), collapse = " ")),
    paste("se", paste(sprintf("%.12g", sqrt(diag(p$Vw))), collapse = " ")),
    paste("tau", sprintf("%.12g", p$tau)),
    paste("rho", sprintf("%.12g", p$rho)),
    paste("passes", pass))
}

l2w <- V2 / mean(V2)
w <- unlist(lapply(seq_len(J), function(j) { a <- V[d$unit == j]; a / mean(a) * l2w[j] }))
w <- w / mean(w)
weighted <- pqlloop(w, l2w)
plain <- pqlloop(rep(1, N), rep(1, J))
writeLines(c("# made by tools/spatial_wpql_fixture.R", paste0("w_", weighted), paste0("one_", plain)),
           "tests/data/veq2/spat_wpql.ref")
