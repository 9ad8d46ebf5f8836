# Reference values for the dense matrix kit, the matrix checks and the LU inverse, from base R.
# Run once from the repository root:  Rscript tools/common/matrix_ref.R
# Writes tests/data/common/matrix_ref.txt: blocks of "name rows cols" followed by one line of the
# values in column-major order. Scalars are 1 x 1 blocks.
set.seed(20261216)
out <- file("tests/data/common/matrix_ref.txt", "w")
put <- function(name, M) {
  M <- as.matrix(M)
  cat(name, nrow(M), ncol(M), "\n", file = out)
  cat(sprintf("%.17g", as.vector(M)), "\n", file = out)
}
rmat <- function(m, n) matrix(rnorm(m * n), m, n)
randorth <- function(n) qr.Q(qr(rmat(n, n)))
cat("# made by tools/common/matrix_ref.R; do not edit\n", file = out)

## Products: shapes (m, k, n) the engines use, plus degenerate inner sizes of 1.
shapes <- list(c(3, 4, 2), c(5, 1, 6), c(7, 7, 7), c(2, 20, 3))
put("nprod", length(shapes))
for (s in seq_along(shapes)) {
  m <- shapes[[s]][1]; k <- shapes[[s]][2]; n <- shapes[[s]][3]
  p <- paste0("prod", s - 1, "_")
  A <- rmat(m, k); B <- rmat(k, n); At <- rmat(k, m); Bt <- rmat(n, k); C0 <- rmat(m, n)
  x <- rnorm(k)
  put(paste0(p, "A"), A); put(paste0(p, "B"), B); put(paste0(p, "At"), At)
  put(paste0(p, "Bt"), Bt); put(paste0(p, "C0"), C0); put(paste0(p, "x"), x)
  put(paste0(p, "AB"), A %*% B)
  put(paste0(p, "ABt"), A %*% t(Bt))
  put(paste0(p, "AtB"), crossprod(At, B))
  put(paste0(p, "addAB"), C0 + A %*% B)
  put(paste0(p, "addABt"), C0 + tcrossprod(A, Bt))
  put(paste0(p, "addAtB"), C0 + crossprod(At, B))
  put(paste0(p, "subAB"), C0 - A %*% B)
  put(paste0(p, "subAtB"), C0 - crossprod(At, B))
  put(paste0(p, "ymx"), C0[, 1] - A %*% x)
  # Symmetric products: X'X, X X' and a general X'Y whose lower triangle is mirrored.
  X <- rmat(k, m); Y <- rmat(k, m)
  put(paste0(p, "X"), X); put(paste0(p, "Y"), Y)
  put(paste0(p, "XtX"), crossprod(X))
  put(paste0(p, "XXt"), tcrossprod(X))
  put(paste0(p, "XtY"), crossprod(X, Y))
  put(paste0(p, "trace"), sum(diag(C0[seq_len(min(m, n)), seq_len(min(m, n)), drop = FALSE])))
}
V <- rmat(2, 3); P <- rmat(3, 2)
put("kron_V", V); put("kron_P", P); put("kron_Q", kronecker(V, P))
V <- rmat(4, 4); P <- rmat(1, 1)
put("kron1_V", V); put("kron1_P", P); put("kron1_Q", kronecker(V, P))
D <- rmat(6, 4)
put("del_M", D)
for (i in c(0, 2, 5)) put(paste0("del_", i), D[-(i + 1), , drop = FALSE])

## Symmetric cases for posdefcheck, syminvdet, badcorr, badcovmat.
symcases <- list()
spd <- function(n) { X <- rmat(n + 3, n); crossprod(X) / n + diag(0.1, n) }
withev <- function(ev) { Q <- randorth(length(ev)); M <- Q %*% diag(ev) %*% t(Q); (M + t(M)) / 2 }
symcases$spd2 <- matrix(c(2.5, 0.3, 0.3, 0.8), 2)
symcases$spd3 <- spd(3)
symcases$spd6 <- spd(6)
symcases$spd20 <- spd(20)
symcases$tauhighcorr <- matrix(c(1, 0.999 * sqrt(2), 0.999 * sqrt(2), 2), 2)
symcases$indef4 <- withev(c(3, 1, -0.5, 2))
symcases$twoneg4 <- withev(c(3, -1, 2, -0.5))
symcases$repeated5 <- withev(c(1, 1, 1, 2, 2))
symcases$wide5 <- withev(c(1e3, 3, 1, 0.2, 1e-3))
symcases$nearpos4 <- withev(c(1, 0.5, 2, 1.5 * 1e-13 / 4))
symcases$nearneg4 <- withev(c(1, 0.5, 2, 0.5 * 1e-13 / 4))
symcases$rank2of4 <- { X <- rmat(2, 4); crossprod(X) }
symcases$singular2 <- matrix(c(1, 2, 2, 4), 2)
symcases$negvar3 <- matrix(c(1, 0.1, 0.2, 0.1, -0.5, 0.1, 0.2, 0.1, 2), 3)
symcases$corrabove1 <- matrix(c(1, 1.2, 0, 1.2, 1, 0, 0, 0, 3), 3)
symcases$zerovar3 <- matrix(c(1, 0, 0, 0, 0, 0, 0, 0, 2), 3)
put("nsym", length(symcases))
for (s in seq_along(symcases)) {
  A <- symcases[[s]]; n <- nrow(A)
  p <- paste0("sym", s - 1, "_")
  cat("#", names(symcases)[s], "\n", file = out)
  put(paste0(p, "A"), A)
  ev <- eigen(A, symmetric = TRUE, only.values = TRUE)$values
  put(paste0(p, "ev"), ev)
  posdef <- as.numeric(all(ev > 1e-13 / n))
  put(paste0(p, "posdef"), posdef)
  put(paste0(p, "cond"), if (min(ev) == 0) 1e36 else abs(max(ev) / min(ev)))
  put(paste0(p, "det"), det(A))
  # Pivots of the bordering inverse: ratios of successive leading principal minors.
  minors <- sapply(seq_len(n), function(j) det(A[1:j, 1:j, drop = FALSE]))
  piv <- minors / c(1, minors[-n])
  put(paste0(p, "pivots"), piv)
  put(paste0(p, "logpos"), sum(log(piv[piv > 0])))
  put(paste0(p, "negflag"), as.numeric(any(piv <= 0)))
  put(paste0(p, "inv"), if (all(abs(piv) > 1e-12 * max(abs(A)))) solve(A) else matrix(NA, n, n))
  R <- abs(A) / sqrt(abs(outer(diag(A), diag(A))))
  badc <- any(outer(diag(A), diag(A))[lower.tri(A)] == 0) || any(R[lower.tri(A)] >= 1)
  put(paste0(p, "badcorr"), as.numeric(badc))
  put(paste0(p, "badcov"), as.numeric(any(diag(A) < 0) || badc || !posdef))
}

## General square cases for matdet and the LU inverse.
gencases <- list()
gencases$gen3 <- rmat(3, 3)
gencases$gen5 <- rmat(5, 5)
gencases$gen20 <- rmat(20, 20)
gencases$swap2 <- matrix(c(0, 1, 1, 0), 2)
gencases$negpivots3 <- diag(c(-1, -2, 3))
gencases$negdet4 <- { M <- rmat(4, 4); if (det(M) > 0) M[, 1:2] <- M[, 2:1]; M }
gencases$spatial6 <- {
  W <- matrix(0, 6, 6)
  for (i in 1:5) { W[i, i + 1] <- 1; W[i + 1, i] <- 1 }
  W[1, 6] <- W[6, 1] <- 1; W[1, 4] <- W[4, 1] <- 1
  W <- W / rowSums(W)
  diag(6) - 0.4 * W
}
gencases$scaled4 <- diag(c(1e8, 1, 1e-4, 10)) %*% rmat(4, 4)
put("ngen", length(gencases))
for (s in seq_along(gencases)) {
  A <- gencases[[s]]
  p <- paste0("gen", s - 1, "_")
  cat("#", names(gencases)[s], "\n", file = out)
  put(paste0(p, "A"), A)
  d <- determinant(A, logarithm = TRUE)
  put(paste0(p, "det"), det(A))
  put(paste0(p, "logmod"), as.numeric(d$modulus))
  put(paste0(p, "inv"), solve(A))
  put(paste0(p, "kappa"), kappa(A, exact = TRUE))
}

## lusolve on given factors: row-major packed L (unit lower) and U, row interchanges perm.
n <- 5
L <- diag(n); L[lower.tri(L)] <- rnorm(n * (n - 1) / 2) / 2
U <- matrix(0, n, n); U[upper.tri(U, diag = TRUE)] <- rnorm(n * (n + 1) / 2)
diag(U) <- sign(diag(U)) * (abs(diag(U)) + 1)
perm <- c(3, 3, 4, 3, 4)  # zero-based, row j was exchanged with row perm[j]
LU <- L - diag(n) + U
A <- L %*% U
for (j in n:1) { t <- A[j, ]; A[j, ] <- A[perm[j] + 1, ]; A[perm[j] + 1, ] <- t }
b <- c(0, 0, 1.5, -2, 0.25)
put("solve_LU", LU); put("solve_perm", perm); put("solve_b", b); put("solve_x", solve(A, b))
close(out)
