# Inputs of the VEQ3 graph-equation file tests: a small three-level data set (level-1 columns x,
# y, t; level-2 w; level-3 z) with one missing x, and per unit the quantities the estimation keeps
# (posterior means and covariances, least-squares sums), drawn at random. Model:
#   P0 = B00 + B01 w + r0, P1 = B10 + r1;  B00 = G000 + G001 z + u00, B01 = G010, B10 = G100 + u10.
# Run from the repository root:  Rscript tools/veq3/veq3_graph_fixture.R
# Writes tests/data/veq3/veq3_graph_in.txt (blocks "name rows cols" and the values, column-major).
set.seed(3107)
K <- 4; J <- 3
out <- file("tests/data/veq3/veq3_graph_in.txt", "w")
blk <- function(name, m) {
  m <- as.matrix(m)
  writeLines(sprintf("%s %d %d", name, nrow(m), ncol(m)), out)
  writeLines(paste(sprintf("%.15g", as.vector(m)), collapse = " "), out)
}
spd <- function(q) { a <- matrix(rnorm(q * q), q); crossprod(a) + diag(q) * 0.5 }
writeLines("# made by tools/veq3/veq3_graph_fixture.R", out)
z <- round(rnorm(K), 3)
w <- round(rnorm(K * J), 3)
nrec <- sample(2:5, K * J, replace = TRUE)
l2 <- rep(seq_len(K * J), nrec)
x <- round(rnorm(length(l2), 1), 3)
x[4] <- -1e36  # one missing predictor value: the record is dropped
y <- round(rnorm(length(l2)), 3)
t <- round(runif(length(l2)), 3)
blk("z", z); blk("w", w); blk("nrec", nrec)
blk("records", cbind(x, y, t))
blk("wgrand", mean(w))
blk("gamma", c(0.5, 0.2, -0.3, 0.8))
blk("gammapql", c(0.45, 0.25, -0.35, 0.75))
blk("gammalaplace", c(0.47, 0.21, -0.31, 0.79))
for (k in seq_len(K)) {
  blk(sprintf("uhat%d", k), rnorm(2))
  A <- spd(2)
  if (k == 2) A <- matrix(c(1, 1, 1, 1), 2)  # singular: no least-squares estimate
  blk(sprintf("A%d", k), A)
  blk(sprintf("B%d", k), matrix(rnorm(8), 2))
  blk(sprintf("c%d", k), rnorm(2))
  blk(sprintf("V%d", k), spd(2) / 10)
  for (j in seq_len(J)) {
    u <- (k - 1) * J + j
    blk(sprintf("rhat%d", u), rnorm(2))
    M <- solve(spd(2))
    if (u == 5) M[1, 1] <- -1e36  # no OLS estimate
    blk(sprintf("M%d", u), M)
    blk(sprintf("cc%d", u), rnorm(2))
    blk(sprintf("F%d", u), matrix(rnorm(8), 4))
    blk(sprintf("G%d", u), matrix(rnorm(4), 2))
    blk(sprintf("P%d", u), spd(2) / 10)
  }
}
blk("fitted", round(rnorm(sum(nrec) - 1), 4))
blk("sigma2", 0.8)
close(out)
