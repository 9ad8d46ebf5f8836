# A 30-record fixture (10 units of 3 records in 4 rows x 3 columns) and, at fixed parameters, the
# log-likelihood of y ~ N(X gamma, Z Tau Z' + W Omega W' + Q Delta Q' + sigma2 I) and the
# chi-square statistics of the variance components, all computed from the dense N x N matrices.
# Writes tests/data/veqzuk/dense30.dat (unit row col y x w) and dense30.expected (name value);
# dense28.dat and dense28.expected hold the same data less the last two records of unit 1, whose
# single record leaves Z'Z singular: that unit has no least-squares estimate and is left out of
# the level-2 chi-squares (but not of the likelihood or the other levels). chainfixed.expected
# holds the same quantities for chain.dat (tools/veqzuk/linearfit.R chain: 80 columns, a column
# system the program solves on its sparse kit).
# Run from the repository root: Rscript tools/veqzuk/densecheck.R
out <- "tests/data/veqzuk"
set.seed(3010)
nu <- 10; nr <- 4; nc <- 3
urow <- c(0, 0, 1, 1, 1, 2, 2, 3, 3, 3); ucol <- c(0, 1, 2, 0, 1, 2, 0, 1, 2, 0)
uw <- round(rnorm(nu), 3)
d <- do.call(rbind, lapply(seq_len(nu), function(j) {
  x <- round(rnorm(3), 3)
  data.frame(unit = j, row = urow[j], col = ucol[j], y = round(1 + 0.5 * x + rnorm(1) + rnorm(3), 4), x = x, w = uw[j])
}))
write.table(d, file.path(out, "dense30.dat"), row.names = FALSE, col.names = FALSE)
dense <- function(d, name, write = TRUE) {
  if (write) write.table(d, file.path(out, paste0(name, ".dat")), row.names = FALSE, col.names = FALSE)
  N <- nrow(d)
  nu <- max(d$unit); nr <- max(d$row) + 1; nc <- max(d$col) + 1
  urow <- d$row[match(seq_len(nu), d$unit)]
  gamma <- c(1.0, 0.3, 0.5)                       # INTRCPT2, SES, X1
  Tau <- matrix(c(0.8, 0.2, 0.2, 0.3), 2); Omega <- 0.5; Delta <- 0.4; s2 <- 1.2
  X <- cbind(1, d$w, d$x)
  Z <- matrix(0, N, 2 * nu)
  for (i in seq_len(N)) Z[i, 2 * d$unit[i] - 1:0] <- c(1, d$x[i])
  W <- outer(d$row, 0:(nr - 1), "==") * 1
  Q <- outer(d$col, 0:(nc - 1), "==") * 1
  G <- kronecker(diag(nu), Tau)
  r <- d$y - X %*% gamma
  V <- Z %*% G %*% t(Z) + Omega * W %*% t(W) + Delta * Q %*% t(Q) + s2 * diag(N)
  L <- -N / 2 * log(6.2831852) - 0.5 * as.numeric(determinant(V)$modulus) - 0.5 * sum(r * solve(V, r))
  # Columns: their own GLS estimates with the units and rows absorbed, against their sampling
  # variance (without the Delta prior, as the rows' and units' estimates are held against theirs).
  V0 <- Z %*% G %*% t(Z) + Omega * W %*% t(W) + s2 * diag(N)
  A <- t(Q) %*% solve(V0, Q)
  c0 <- solve(A, t(Q) %*% solve(V0, r))
  Vc <- diag(solve(A))
  chic <- sum(c0^2 / Vc)
  # Rows: with the units absorbed, the columns at their own estimates.
  chib <- 0; b0 <- numeric(nr)
  for (k in 0:(nr - 1)) {
    i <- d$row == k
    Vr <- Z[i, ] %*% G %*% t(Z[i, ]) + s2 * diag(sum(i))
    Wr <- matrix(1, sum(i), 1)
    B <- t(Wr) %*% solve(Vr, Wr)
    b0[k + 1] <- solve(B, t(Wr) %*% solve(Vr, r[i] - Q[i, ] %*% c0))
    chib <- chib + b0[k + 1]^2 * B
  }
  # Units: ordinary least squares, the row and column at their own estimates.
  chiu <- c(0, 0)
  for (j in seq_len(nu)) {
    i <- d$unit == j
    Zj <- cbind(1, d$x[i])
    rj <- r[i] - Q[i, ] %*% c0 - b0[urow[j] + 1]
    ZZ <- t(Zj) %*% Zj
    if (qr(ZZ)$rank < 2) next
    u0 <- solve(ZZ, t(Zj) %*% rj)
    chiu <- chiu + as.numeric(u0^2 / (diag(solve(ZZ)) * s2))
  }
  res <- c(loglik = L, chiu0 = chiu[1], chiu1 = chiu[2], chib = chib, chic = chic)
  writeLines(sprintf("%s %.15g", names(res), res), file.path(out, paste0(name, ".expected")))
  print(res)
}
dense(d, "dense30")
dense(d[-c(2, 3), ], "dense28")
chain <- read.table(file.path(out, "chain.dat"), col.names = c("unit", "row", "col", "y", "x", "w"))
dense(chain, "chainfixed", write = FALSE)
