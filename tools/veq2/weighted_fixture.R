# Reference values of a weighted veq2 run (LEVEL1WEIGHT:V, LEVEL2WEIGHT:R, full ML) on em_rs:
# a transcription of the weight normalisation, the weighted data pass (records scaled by
# sqrt(w_i), unit products relative to the level-2 weight), the log-likelihood that the
# iterations maximise (maximised here by optim), and the weighted dispersion of gamma.
# Model: Y = b0 + b1 X; b0 = g00 + g01 W + u0; b1 = g10 + u1.  Writes tests/data/veq2/weighted_ref.txt.
d <- read.csv("tests/data/veq2/em_rs.csv")
d$k <- ave(seq_len(nrow(d)), d$unit, FUN = function(i) seq_along(i) - 1)
d$V <- 1 + (d$unit + d$k) %% 3
units <- unique(d$unit)
J <- length(units); N <- nrow(d); f <- 2; F <- 3
# Weights as setweights normalises them: the unit's weight (R, or the mean of its V when only
# level-1 weights are named) relative to the mean over units; V relative to its unit mean, times
# the unit's weight, normalised to mean 1 over all records.
allout <- c()
for (case in c("l1", "l2", "both")) {
V <- if (case == "l2") rep(1, N) else d$V
l2w <- if (case == "l1") tapply(d$V, d$unit, mean)[as.character(units)] else 1 + units %% 4
l2w <- as.numeric(l2w) / mean(l2w)
w <- unlist(lapply(seq_along(units), function(j) { v <- V[d$unit == units[j]]; v / mean(v) * l2w[j] }))
w <- w / mean(w)
Syy <- 0; Swxxw <- matrix(0, F, F); Swxy <- rep(0, F); Minit <- matrix(0, F, F)
A <- B <- U <- E <- K <- list()
for (j in seq_along(units)) {
  s <- d$unit == units[j]
  X <- cbind(1, d$x[s]) * sqrt(w[s]); y <- d$y[s] * sqrt(w[s])
  Wj <- rbind(c(1, d$w[s][1], 0), c(0, 0, 1))
  G <- crossprod(X); g <- crossprod(X, y); G2 <- crossprod(X * sqrt(w[s]))
  Syy <- Syy + sum(y^2)
  Swxxw <- Swxxw + t(Wj) %*% G %*% Wj; Swxy <- Swxy + t(Wj) %*% g
  Minit <- Minit + t(Wj) %*% G2 %*% Wj
  A[[j]] <- G / l2w[j]; B[[j]] <- g / sqrt(l2w[j]); U[[j]] <- G %*% Wj / sqrt(l2w[j])
  E[[j]] <- G2 / l2w[j]; K[[j]] <- G2 %*% Wj / sqrt(l2w[j])
}
fit <- function(T, s2) {
  Ti <- solve(T); M <- Swxxw; v <- Swxy; L1 <- 0; C <- list()
  for (j in 1:J) {
    Cj <- solve(A[[j]] + s2 * Ti); C[[j]] <- Cj
    L1 <- L1 - as.numeric(determinant(A[[j]] + s2 * Ti)$modulus)
    M <- M - t(U[[j]]) %*% Cj %*% U[[j]]; v <- v - t(Cj %*% U[[j]]) %*% B[[j]]
  }
  Vg <- solve(M); gam <- Vg %*% v
  Ee <- Syy - 2 * sum(gam * Swxy) + as.numeric(t(gam) %*% Swxxw %*% gam)
  for (j in 1:J) { r <- B[[j]] - U[[j]] %*% gam; Ee <- Ee - as.numeric(t(r) %*% C[[j]] %*% r) }
  ll <- 0.5 * (L1 - (N - f * J) * log(s2) - J * as.numeric(determinant(T)$modulus) - Ee / s2) - log(2 * pi) * N / 2
  list(ll = ll, gam = gam, Vg = Vg, C = C, Ti = Ti)
}
par2 <- function(p) { L <- matrix(c(exp(p[1]), p[2], 0, exp(p[3])), 2); list(T = L %*% t(L), s2 = exp(p[4])) }
obj <- function(p) tryCatch({ q <- par2(p); -fit(q$T, q$s2)$ll }, error = function(e) 1e10)
o <- optim(c(-0.1, 0.35, -0.4, 0.45), obj, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))
o <- optim(o$par, obj, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 20000))
o <- optim(o$par, obj, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))
q <- par2(o$par); r <- fit(q$T, q$s2); s2 <- q$s2
S <- matrix(0, F, F); M <- Minit
for (j in 1:J) {
  Z <- r$C[[j]] %*% U[[j]]
  S <- S + l2w[j] * t(Z) %*% r$Ti %*% Z
  M <- M - t(Z) %*% K[[j]] - t(t(Z) %*% K[[j]]) + t(Z) %*% E[[j]] %*% Z
}
Vout <- r$Vg %*% (s2^2 * S + s2 * M) %*% r$Vg / s2
out <- c(paste("gamma", paste(sprintf("%.10f", r$gam), collapse = " ")),
         paste("se", paste(sprintf("%.10f", sqrt(diag(Vout) * s2)), collapse = " ")),
         paste("tau", paste(sprintf("%.10f", c(q$T[1, 1], q$T[2, 1], q$T[2, 2])), collapse = " ")),
         paste("sigma2", sprintf("%.10f", s2)),
         paste("loglik", sprintf("%.10f", r$ll)))
allout <- c(allout, paste(case, out))
}
writeLines(allout, "tests/data/veq2/weighted_ref.txt")
