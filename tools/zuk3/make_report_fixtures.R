# Fixture of ZUK3's report tests (the tests read it; they never run R).
#   Rscript tools/zuk3/make_report_fixtures.R   (from the repository root)
# glht_wald.txt: the fixed effects and their covariance from an lme4 fit of a model with rows and
#   columns nested in clusters, and the Wald chi-square (C g)' (C V C')^-1 (C g) of three
#   hypotheses on them, computed densely.
#   Layout: "nf" n; "gamma" n values; "vcov" n*n values by rows; then per hypothesis "hyp" m,
#   m lines "row" of n weights, and "chisq" the statistic.
suppressMessages(library(lme4))
set.seed(20261217)
out <- "tests/data/zuk3"

K <- 12; n <- 600
d <- data.frame(k = sample(K, n, TRUE))
d$r <- factor(d$k * 100 + sample(5, n, TRUE)); d$c <- factor(d$k * 100 + sample(4, n, TRUE))
d$x1 <- rnorm(n); d$w <- rnorm(nlevels(d$r))[d$r]; d$v <- rnorm(nlevels(d$c))[d$c]; d$z <- rnorm(K)[d$k]
d$y <- 1 + 0.5 * d$x1 + 0.3 * d$w - 0.2 * d$v + 0.4 * d$z + rnorm(nlevels(d$r))[d$r] * 0.7 +
  rnorm(nlevels(d$c))[d$c] * 0.5 + rnorm(K)[d$k] * 0.6 + rnorm(n)
d$k <- factor(d$k)
fit <- lmer(y ~ x1 + w + v + z + (1 | k) + (1 | r) + (1 | c), data = d, REML = FALSE)
g <- fixef(fit); V <- as.matrix(vcov(fit)); nf <- length(g)
hyps <- list(
  matrix(c(0, 1, 0, 0, 0), 1),                                    # one unit row: chi-square = t^2
  matrix(c(0, 1, 0, 0, 0, 0, 0, 1, -1, 0), 2, byrow = TRUE),        # two independent rows
  matrix(c(1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1), 3, byrow = TRUE))
con <- file(file.path(out, "glht_wald.txt"), "w")
f <- function(...) writeLines(paste(...), con)
f("nf", nf); f("gamma", paste(sprintf("%.17g", g), collapse = " "))
f("vcov", paste(sprintf("%.17g", as.vector(t(V))), collapse = " "))
for (C in hyps) {
  e <- C %*% g
  x <- drop(t(e) %*% solve(C %*% V %*% t(C), e))
  f("hyp", nrow(C))
  for (i in seq_len(nrow(C))) f("row", paste(sprintf("%.17g", C[i, ]), collapse = " "))
  f("chisq", sprintf("%.17g", x))
}
close(con)
