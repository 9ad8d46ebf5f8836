# Small Bernoulli units with a large intercept variance (tau 4, 5 records per unit), on which the
# Laplace-8 likelihood of the units' modes leaves the range where its correction is positive.
# Output: tests/data/veq2/lap_small.csv (unit, y, x, w), the layout of lap_ri.csv.
set.seed(20261217)
J <- 40; n <- 5
unit <- rep(seq_len(J), each = n)
w <- rep(round(rnorm(J), 4), each = n)
x <- round(rnorm(J * n), 4)
u <- rep(rnorm(J, sd = 2), each = n)
eta <- -0.3 + 0.5 * w + 0.8 * x + u
y <- rbinom(J * n, 1, plogis(eta))
write.csv(data.frame(unit = unit, y = y, x = x, w = w), "tests/data/veq2/lap_small.csv", row.names = FALSE)
