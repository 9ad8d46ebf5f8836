# Bernoulli data on which the Laplace and EM Laplace iterations end before their estimates settle,
# after accepted iterations. Two levels (unit, y, x, w): few records per unit and a large intercept
# variance. Three levels (l3, l2, y, m, x, w): two records per level-2 unit, a large tau(pi) and a
# small tau(beta), which the iterations push against zero.
# Run from the repository root: Rscript tools/veq2/nlderiv/fallback_fixtures.R
outdir <- "tests/data/veq2/nlderiv"

two <- function(name, seed, J, n, sd) {
  set.seed(seed)
  unit <- rep(seq_len(J), each = n)
  w <- rep(round(rnorm(J), 4), each = n)
  x <- round(rnorm(J * n), 4)
  u <- rep(rnorm(J, sd = sd), each = n)
  y <- rbinom(J * n, 1, plogis(-0.3 + 0.5 * w + 0.8 * x + u))
  write.csv(data.frame(unit = unit, y = y, x = x, w = w), file.path(outdir, paste0(name, ".csv")),
            row.names = FALSE, quote = FALSE)
}

three <- function(name, seed, K, Jk, n, tp, tb) {
  set.seed(seed)
  rows <- list()
  j <- 0
  for (k in 1:K) {
    w <- round(rnorm(1), 3)
    u <- rnorm(1, 0, sqrt(tb))
    for (jj in 1:Jk) {
      j <- j + 1
      r <- rnorm(1, 0, sqrt(tp))
      x <- round(rnorm(n), 3)
      y <- rbinom(n, 1, plogis(-0.2 + 0.6 * x + 0.3 * w + u + r))
      rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = j, y = y, m = 1, x = x, w = w)
    }
  }
  write.csv(do.call(rbind, rows), file.path(outdir, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}

two("lap6_stop", 42, 35, 2, 5)   # Laplace-6: no acceptable step after iteration 4
two("lap8_stop", 1, 40, 5, 3)    # Laplace-8: no finite likelihood on the last step after iteration 16
two("eml_stop", 3, 30, 4, 4)     # EM Laplace-2: the likelihood falls after iteration 57
three("lap6_stop3", 2, 10, 5, 2, 16, 0.5)  # Laplace: no acceptable tau(beta) after iteration 4
