# Bernoulli random-intercept data for the quadrature benchmark: J units of n records, a level-2
# predictor w and a level-1 predictor x, written as fixed-format level-1 and level-2 files.
# usage: Rscript agq_data.R <folder> [units] [records per unit]
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
J <- if (length(args) > 1) as.integer(args[2]) else 5000L
n <- if (length(args) > 2) as.integer(args[3]) else 20L
set.seed(19019)
unit <- rep(seq_len(J), each = n)
w <- round(rnorm(J), 4)
x <- round(rnorm(J * n), 4)
u <- rnorm(J, sd = 1)
y <- rbinom(J * n, 1, plogis(-0.4 + 0.5 * w[unit] + 0.8 * x + u[unit]))
writeLines(sprintf("%6d%2d%10.4f", unit, y, x), file.path(dir, "l1.dat"))
writeLines(sprintf("%6d%10.4f", seq_len(J), w), file.path(dir, "l2.dat"))
