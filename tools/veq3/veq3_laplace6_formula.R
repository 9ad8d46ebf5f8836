# The sixth-order Laplace approximation of the veq3 Laplace-6 engine, transcribed for the nested
# random-intercept Bernoulli model (one random effect at each level), on the data of
# tests/data/veq3/lap6_small.csv (made by veq3_laplace6_fixtures.R). Writes
# tests/data/veq3/lap6_small_formula.ref: the approximation at the parameters of lap6_small.ref
# (theta0) and its maximiser, so that the engine can be checked against the approximation itself
# and the distance of that maximiser from the maximiser of the marginal likelihood stated.
#
# Per level-3 unit k with level-2 units j: the joint mode (u, r_1..r_J) of
#   h = sum_i [y_i eta_i - ln(1 + e^eta_i)] - u^2 / (2 TauBeta) - sum_j r_j^2 / (2 TauPi),
# eta_i = x_i'gamma + u + r_j; at the mode C_j = W_j + 1/TauPi (W_j = sum of w_i over j),
# V22 = 1/TauBeta + sum_j (W_j - W_j^2 / C_j); D_j = Var(u + r_j) under the posterior covariance
# (the same for every record of j); the correction
#   S_k = sum_j sum_(i in j) [b6_i D_j^3/48 + b4_i D_j^2/8 - (5/24) b3_i D_j sum_(l in j) b3_l D_j D_j]
# and ln L_k = h(mode) - (1/2)[ln TauBeta + J_k ln TauPi + sum_j ln C_j + ln V22] + ln(1 - S_k)
# (the constant -(N/2) ln 2pi left out).
#
# Run from the repository root: Rscript tools/veq3/veq3_laplace6_formula.R
suppressPackageStartupMessages(library(numDeriv))
outdir <- "tests/data/veq3"
dat <- read.csv(file.path(outdir, "lap6_small.csv"))
ref <- readLines(file.path(outdir, "lap6_small.ref"))
th0 <- as.numeric(strsplit(sub("^theta0 ", "", grep("^theta0 ", ref, value = TRUE)), " ")[[1]])

cumulants <- function(eta) {
  mu <- plogis(eta)
  w <- mu * (1 - mu)
  b3 <- w * (1 - 2 * mu)
  b4 <- w * (1 - 6 * w)
  b6 <- b4 * (1 - 12 * w) - 12 * b3^2
  list(mu = mu, w = w, b3 = b3, b4 = b4, b6 = b6)
}

units <- lapply(split(dat, dat$l3), function(dk) {
  list(X = cbind(1, dk$x, dk$w), y = dk$y, j = as.integer(factor(dk$l2, levels = unique(dk$l2))))
})

l6unit <- function(un, tp, tb, g) {
  J <- max(un$j)
  xg <- as.vector(un$X %*% g)
  b <- rep(0, J + 1)  # u, r_1..r_J
  for (it in 1:100) {
    eta <- xg + b[1] + b[1 + un$j]
    cm <- cumulants(eta)
    res <- un$y - cm$mu
    grad <- c(sum(res) - b[1] / tb, as.vector(tapply(res, un$j, sum)) - b[-1] / tp)
    Wj <- as.vector(tapply(cm$w, un$j, sum))
    H <- matrix(0, J + 1, J + 1)
    H[1, 1] <- sum(cm$w) + 1 / tb
    H[1, -1] <- H[-1, 1] <- Wj
    diag(H)[-1] <- Wj + 1 / tp
    step <- solve(H, grad)
    b <- b + step
    if (max(abs(step)) < 1e-14) break
  }
  eta <- xg + b[1] + b[1 + un$j]
  cm <- cumulants(eta)
  Wj <- as.vector(tapply(cm$w, un$j, sum))
  Cj <- Wj + 1 / tp
  V22 <- 1 / tb + sum(Wj - Wj^2 / Cj)
  vu <- 1 / V22
  Dj <- vu + (1 / Cj + (Wj / Cj)^2 * vu) - 2 * (Wj / Cj) * vu
  D <- Dj[un$j]
  sb3 <- as.vector(tapply(cm$b3 * D, un$j, sum))[un$j]  # sum over l in j of b3_l D_l
  S <- sum(cm$b6 * D^3 / 48 + cm$b4 * D^2 / 8 - (5 / 24) * cm$b3 * D * sb3 * D)
  sum(un$y * eta + log(1 - cm$mu)) - b[1]^2 / (2 * tb) - sum(b[-1]^2) / (2 * tp) -
    0.5 * (log(tb) + J * log(tp) + sum(log(Cj)) + log(V22)) + log(1 - S)
}

l6 <- function(th) {
  if (th[1] <= 0 || th[2] <= 0) return(-1e10)
  sum(sapply(units, l6unit, tp = th[1], tb = th[2], g = th[3:5]))
}

l0 <- l6(th0)
th <- optim(th0, l6, method = "BFGS", control = list(fnscale = -1, reltol = 1e-14, maxit = 1000))$par
for (it in 1:3) th <- th - solve(hessian(l6, th), grad(l6, th))
cat("approximation at theta0", l0, "\nmaximiser", th, "\ngradient there", grad(l6, th), "\n")

fmt <- function(v) paste(sprintf("%.15e", v), collapse = " ")
writeLines(c(
  "# veq3 Laplace-6 approximation, tools/veq3/veq3_laplace6_formula.R: lap6_small (without -(N/2) ln 2pi)",
  paste("l6loglik0", fmt(l0)),
  paste("l6thetamax", fmt(th)),
  paste("l6loglikmax", fmt(l6(th)))), file.path(outdir, "lap6_small_formula.ref"))
