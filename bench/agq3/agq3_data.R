# Data of the three-level quadrature benchmark: a Bernoulli outcome with random intercepts at
# levels 2 and 3, K level-3 units of J level-2 units of n records each (default 200 x 20 x 50 =
# 200,000 records), one level-1 predictor x and one level-3 predictor w.
# usage: Rscript agq3_data.R <out.csv> [K] [J] [n]
a <- commandArgs(TRUE)
K <- if (length(a) > 1) as.integer(a[2]) else 200
J <- if (length(a) > 2) as.integer(a[3]) else 20
n <- if (length(a) > 3) as.integer(a[4]) else 50
set.seed(27)
l3 <- rep(1:K, each = J * n)
l2 <- rep(1:(K * J), each = n)
w <- rep(round(rnorm(K), 4), each = J * n)
x <- round(rnorm(K * J * n), 4)
eta <- -0.5 + 0.6 * x + 0.3 * w + rep(rnorm(K, 0, sqrt(0.4)), each = J * n) + rep(rnorm(K * J, 0, sqrt(0.8)), each = n)
y <- rbinom(length(eta), 1, plogis(eta))
write.csv(data.frame(l3 = l3, l2 = l2, y = y, m = 1, x = x, w = w), a[1], row.names = FALSE, quote = FALSE)
