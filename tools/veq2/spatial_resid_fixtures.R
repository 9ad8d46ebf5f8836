# Reference values of the spatial residual files of the linear random-intercept model on the
# 40-unit lattice (tests/data/veq2/spat_lin.csv): at the ML estimates of tests/data/veq2/spat_lin.ref,
#   u-hat = tau R Z' V^-1 (y - X gamma)   (R = A^-1 A^-T, V = sigma2 I + tau Z R Z'),
#   v-hat = A u-hat (the innovations, U_), u-hat (B_), FV = gamma0, FITVAL = X gamma.
# Run from the repository root:  Rscript tools/veq2/spatial_resid_fixtures.R
# Writes tests/data/veq2/spat_resid.ref.
d <- read.csv("tests/data/veq2/spat_lin.csv")
ref <- lapply(strsplit(readLines("tests/data/veq2/spat_lin.ref"), " "), function(v) v)
ref <- setNames(lapply(ref, function(v) as.numeric(v[-1])), sapply(ref, `[`, 1))
J <- 40
W <- matrix(ref$W, J, J, byrow = TRUE)
X <- cbind(1, d$x)
Z <- outer(d$unit, seq_len(J), "==") * 1
A <- diag(J) - ref$rho * W
Ai <- solve(A)
R <- Ai %*% t(Ai)
V <- ref$sigma2 * diag(nrow(d)) + ref$tau * Z %*% R %*% t(Z)
r <- d$y - X %*% ref$gamma
u <- ref$tau * R %*% t(Z) %*% solve(V, r)
v <- A %*% u
fit <- X %*% ref$gamma
writeLines(c(
  paste("uhat", paste(sprintf("%.12g", u), collapse = " ")),
  paste("vhat", paste(sprintf("%.12g", v), collapse = " ")),
  paste("fitval", paste(sprintf("%.12g", fit), collapse = " ")),
  paste("l1resid", paste(sprintf("%.12g", d$y - fit), collapse = " "))
), "tests/data/veq2/spat_resid.ref")
