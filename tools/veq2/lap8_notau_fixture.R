# Bernoulli data without a level-2 variance for the Laplace-8 stage of veq2: 60 groups of 20
# records, logit p = -0.3 + 0.5 x + 0.4 w. PQL puts tau at 0 and the first Laplace-8 step makes
# it unacceptable. Writes tests/data/veq2/lap8_notau.csv.
#
# Run from the repository root: Rscript tools/veq2/lap8_notau_fixture.R
set.seed(2)
J <- 60; n <- 20
unit <- rep(1:J, each = n)
w <- round(rnorm(J), 4)[unit]
x <- round(rnorm(J * n), 4)
y <- rbinom(J * n, 1, plogis(-0.3 + 0.5 * x + 0.4 * w))
write.csv(data.frame(unit = unit, y = y, x = x, w = w), "tests/data/veq2/lap8_notau.csv", row.names = FALSE)
