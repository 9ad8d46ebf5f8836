# Reference values of VEQ3's latent variable regression on tau(beta): a tau(beta) over three
# random level-2 coefficients (B00 predictor, B10 outcome, B20 ignored), the inverse information
# matrix of Fisher scoring (the tau(pi) element first, then tau(beta) packed, then sigma^2), the
# fixed effects and their covariance divided by sigma^2. The regression coefficient, the adjusted
# fixed effects gamma* = gamma_O - B Gamma_P and their differences, with delta-method standard
# errors from numDeriv::jacobian of those functions of (tau, gamma).
# Run from the repository root:  Rscript tools/veq3/veq3_lvr_fixture.R
# Writes tests/data/veq3/veq3_lvr_ref.txt (blocks "name rows cols" and the values, column-major).
suppressPackageStartupMessages(library(numDeriv))
set.seed(3106)
tb <- matrix(c(0.50, 0.12, 0.05, 0.12, 0.20, 0.02, 0.05, 0.02, 0.30), 3)
v <- 1 + 6 + 1
a <- matrix(rnorm(v * v, sd = 0.05), v); fisher <- crossprod(a) + diag(v) * 0.001
gamma <- c(1.2, 0.4, 0.3, -0.2, 0.1)  # G000 G001 | G100 | G200 G201
sigma2 <- 0.9
b <- matrix(rnorm(25, sd = 0.02), 5); vg <- (crossprod(b) + diag(5) * 0.002)
# theta: the packed elements of the combined block (outcome B10 first, then predictor B00):
# pairs (0,0) = tb[2,2], (1,0) = tb[1,2], (1,1) = tb[1,1]; their places in the packed tau(beta).
packpos <- function(i, j) { if (i < j) { t <- i; i <- j; j <- t }; i * (i + 1) / 2 + j }
rows <- c(1, 0)  # tau(beta) rows of outcome, predictor (from 0)
pairs <- list(c(0, 0), c(1, 0), c(1, 1))
idx <- sapply(pairs, function(p) 1 + 1 + packpos(rows[p[1] + 1], rows[p[2] + 1]))
Vtheta <- fisher[idx, idx]
# f(theta, gamma): B, gamma*(col 0, col 1), difference (col 0, col 1).
f <- function(x) {
  too <- x[1]; top <- x[2]; tpp <- x[3]; g <- x[4:8]
  B <- top / tpp
  go <- c(g[3], 0); gp <- c(g[1], g[2])
  c(B, go - B * gp, B * gp)
}
x0 <- c(tb[2, 2], tb[1, 2], tb[1, 1], gamma)
J <- jacobian(f, x0)
S <- matrix(0, 8, 8); S[1:3, 1:3] <- Vtheta; S[4:8, 4:8] <- vg * sigma2
se <- sqrt(diag(J %*% S %*% t(J)))
out <- file("tests/data/veq3/veq3_lvr_ref.txt", "w")
blk <- function(name, m) {
  m <- as.matrix(m)
  writeLines(sprintf("%s %d %d", name, nrow(m), ncol(m)), out)
  writeLines(paste(sprintf("%.15g", as.vector(m)), collapse = " "), out)
}
writeLines("# made by tools/veq3/veq3_lvr_fixture.R", out)
blk("taubeta", tb); blk("fisher", fisher); blk("gamma", gamma); blk("vg", vg); blk("sigma2", sigma2)
blk("estimates", f(x0)); blk("se", se)
blk("varu", tb[2, 2] - tb[1, 2]^2 / tb[1, 1])
close(out)
