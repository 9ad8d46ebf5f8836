# Fixtures of ZUK2's report and graph-file tests (the tests read them; they never run R).
#   Rscript tools/zuk2/make_report_fixtures.R   (from the repository root)
# glht_wald.txt: the fixed effects and their covariance from an lme4 fit of a crossed model, and
#   the Wald chi-square of car::linearHypothesis for three hypotheses on them.
#   Layout: "nf" n; "gamma" n values; "vcov" n*n values by rows; then per hypothesis "hyp" m,
#   m lines "row" of n weights, and "chisq" the statistic.
# graph_stats.txt: 50 values and R's mean, sd and the 101 percentile entries sorted[floor(p n / 100)]
#   (p = 0..99) and max, the table of the graph-equation file.
suppressMessages({ library(lme4); library(car) })
set.seed(20261217)
out <- "tests/data/zuk2"

nrow <- 30; ncol <- 20; n <- 600
d <- data.frame(r = factor(sample(nrow, n, TRUE)), c = factor(sample(ncol, n, TRUE)))
d$x1 <- rnorm(n); d$w <- rnorm(nrow)[d$r]; d$z <- rnorm(ncol)[d$c]
d$y <- 1 + 0.5 * d$x1 + 0.3 * d$w - 0.2 * d$z + rnorm(nrow)[d$r] * 0.7 + rnorm(ncol)[d$c] * 0.5 + rnorm(n)
fit <- lmer(y ~ x1 + w + z + (1 | r) + (1 | c), data = d, REML = FALSE)
g <- fixef(fit); V <- as.matrix(vcov(fit)); nf <- length(g)
hyps <- list(
  matrix(c(0, 1, 0, 0), 1),                           # one unit row: chi-square = t^2
  matrix(c(0, 1, 0, 0, 0, 0, 1, -1), 2, byrow = TRUE), # two independent rows
  matrix(c(1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1), 3, byrow = TRUE))
con <- file(file.path(out, "glht_wald.txt"), "w")
f <- function(...) writeLines(paste(...), con)
f("nf", nf); f("gamma", paste(sprintf("%.17g", g), collapse = " "))
f("vcov", paste(sprintf("%.17g", as.vector(t(V))), collapse = " "))
for (C in hyps) {
  lh <- linearHypothesis(fit, C, test = "Chisq")
  f("hyp", nrow(C))
  for (i in seq_len(nrow(C))) f("row", paste(sprintf("%.17g", C[i, ]), collapse = " "))
  f("chisq", sprintf("%.17g", lh$Chisq[2]))
}
close(con)

x <- round(rnorm(50, 10, 3), 3)
s <- sort(x); m <- length(x)
tab <- c(s[floor((0:99) * m / 100) + 1], s[m])
con <- file(file.path(out, "graph_stats.txt"), "w")
f("n", m); f("values", paste(sprintf("%.17g", x), collapse = " "))
f("mean", sprintf("%.17g", mean(x))); f("sd", sprintf("%.17g", sd(x)))
f("table", paste(sprintf("%.17g", tab), collapse = " "))
close(con)
