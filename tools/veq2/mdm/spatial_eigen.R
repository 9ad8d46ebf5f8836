# Extreme eigenvalues of the row-standardised spatial weight matrix of the test neighbour
# lists (veq2/tests/makemdm_test.cpp, SpatialBuild), for comparison with spatlow/spathigh.
# Run from the repository root: Rscript tools/veq2/mdm/spatial_eigen.R
# Units 1..5; neighbour lists after the unknown ID is dropped and the gaps close up.
nb <- list(c(2, 3), c(1, 3), c(4, 5), c(5), c(1, 4))
J <- length(nb)
A <- matrix(0, J, J)
for (i in seq_len(J)) for (j in nb[[i]]) { A[i, j] <- 1; A[j, i] <- 1 }
W <- A / rowSums(A)
ev <- eigen(W, only.values = TRUE)$values
stopifnot(all(abs(Im(ev)) < 1e-12))
ev <- sort(Re(ev))
writeLines(sprintf("%.17g %.17g", ev[1], ev[J]), "tests/data/veq2/mdm/spateigen.txt")
