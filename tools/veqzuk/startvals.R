# The moment-based starting values of the linear veqzuk fit of tests/data/veqzuk/linear.dat
# (model of linearfit.R: y ~ x + w, random 1 + x over units, 1 over rows and 1 over columns),
# computed here from the raw records unit by unit, row by row and column by column.
# Writes tests/data/veqzuk/startvals.expected. Run from the repository root:
#   Rscript tools/veqzuk/startvals.R
d <- read.table("tests/data/veqzuk/linear.dat", col.names = c("unit", "row", "col", "y", "x", "w"))
X <- cbind(1, d$x, d$w)          # gammas in the program's order: intercept, SES (w), X1 (x)
X <- X[, c(1, 3, 2)]
y <- d$y
g <- solve(crossprod(X), crossprod(X, y))
r0 <- y - X %*% g
# Columns: each column's mean residual after the fixed part.
cols <- sort(unique(d$col)); rows <- sort(unique(d$row)); units <- unique(d$unit)
chat <- sapply(cols, function(k) mean(r0[d$col == k]))
names(chat) <- cols
Sc <- sum(chat^2); SVc <- sum(1 / sapply(cols, function(k) sum(d$col == k)))
cfit <- chat[as.character(d$col)]
# Units: least squares of Z = [1 x] on what the fixed part and the columns leave.
Su <- matrix(0, 2, 2); SVu <- matrix(0, 2, 2)
u <- matrix(0, length(units), 2)
zfit <- numeric(nrow(d)); zq <- 0
for (j in seq_along(units)) {
  i <- d$unit == units[j]
  Z <- cbind(1, d$x[i])
  Ai <- solve(crossprod(Z))
  u[j, ] <- Ai %*% crossprod(Z, r0[i] - cfit[i])
  Su <- Su + tcrossprod(u[j, ]); SVu <- SVu + Ai
  zfit[i] <- Z %*% u[j, ]
  zq <- zq + sum(zfit[i] * cfit[i])
}
# Rows: the row mean of what the fixed part, the units and the columns leave.
b <- sapply(rows, function(r) mean((r0 - zfit - cfit)[d$row == r]))
names(b) <- rows
Sb <- sum(b^2); SVb <- sum(1 / sapply(rows, function(r) sum(d$row == r)))
bfit <- b[as.character(d$row)]
# The residual sum the starting sigma2 is built from leaves out the unit-by-column cross term.
S <- sum((r0 - zfit - bfit - cfit)^2) - 2 * zq
N1 <- nrow(d); N2 <- length(units); Nr <- length(rows); Nc <- length(cols)
s2 <- S / (N1 - 2 * N2 - Nr - Nc)
if (abs(100 * mean(y)) < s2) s2 <- abs(mean(y))
tau <- Su / N2 - s2 * SVu / N2
omega <- Sb / Nr - s2 * SVb / Nr
delta <- Sc / Nc - s2 * SVc / Nc
# The automatic repair (FIXTAU:3, the default) of a matrix with a negative variance: each variance
# that is not positive becomes 0.2 times the moment's, then correlations of size 1 or more shrink.
repair <- function(m, mom) {
  if (any(diag(m) < 0)) for (i in seq_len(nrow(m))) if (m[i, i] <= 0) m[i, i] <- 0.2 * mom[i, i]
  for (pass in 1:50) {
    bad <- FALSE
    for (i in seq_len(nrow(m))) for (j in seq_len(i - 1))
      if (abs(m[i, j]) >= sqrt(abs(m[i, i] * m[j, j]))) { m[i, j] <- m[j, i] <- 0.7 * m[i, j]; bad <- TRUE }
    if (!bad) break
  }
  m
}
tauf <- repair(tau, Su / N2)
omegaf <- repair(matrix(omega), matrix(Sb / Nr))
out <- c(sigma2 = s2, tau00 = tau[1, 1], tau10 = tau[2, 1], tau11 = tau[2, 2], omega = omega, delta = delta,
         tau00fix = tauf[1, 1], tau10fix = tauf[2, 1], tau11fix = tauf[2, 2], omegafix = omegaf[1, 1])
writeLines(sprintf("%s %.12g", names(out), out), "tests/data/veqzuk/startvals.expected")
