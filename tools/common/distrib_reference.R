# Reference values for the distribution and special functions of common/stats/distrib.cpp.
# Run once from the repository root:  Rscript tools/common/distrib_reference.R
# Writes tests/data/common/distrib_reference.txt: one case a line, "<kind> <arguments...> <value>".
suppressPackageStartupMessages(library(statmod))
out <- file("tests/data/common/distrib_reference.txt", "w")
put <- function(...) writeLines(paste(..., collapse = " "), out)
f <- function(x) sprintf("%.17g", x)

# Two-sided t p-values: 2 P(T_df > |t|).
for (df in c(1, 2, 3, 4, 5, 6, 7, 10, 15, 30, 31, 100, 101, 1000))
  for (t in c(0, 0.1, 0.5, 1, 1.5, 2, 2.5, 3, 4, 6, 10, 30))
    put("pt", df, f(t), f(2 * pt(-abs(t), df)))

# Two-sided 5% critical values of t.
for (df in c(1:40, 50, 60, 80, 100, 120, 200, 500, 1000, 2000, 2500, 2501, 10000))
  put("qt", df, f(qt(0.975, df)))

# Upper-tail chi-square p-values for statistics not below their degrees of freedom.
for (df in c(1, 2, 3, 5, 10, 20, 50, 100, 500))
  for (r in c(1, 1.2, 1.5, 2, 3, 4))
    put("pchisq", df, f(df * r), f(pchisq(df * r, df, lower.tail = FALSE)))

# Two-sided normal p-values.
for (z in c(0, 0.5, 1, 1.5, 1.96, 2, 2.5, 3, 3.5, 4, 5))
  put("pnorm2", f(z), f(2 * pnorm(-z)))

# ln Gamma(x).
for (x in c(0.1, 0.5, 1, 1.5, 2, 2.5, 3, 5, 6.5, 6.99, 7, 7.5, 10, 20, 50, 100, 1000, 1e5))
  put("lgamma", f(x), f(lgamma(x)))

# ln(x!) for whole x on both sides of 65.
for (x in c(0, 1, 2, 5, 10, 20, 40, 63, 64, 65, 66, 80, 100, 170, 500, 1000, 10000))
  put("lfact", f(x), f(lfactorial(x)))

# Normal quantiles.
for (p in c(1e-15, 1e-10, 1e-6, 1e-4, 0.001, 0.01, 0.025, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5,
            0.6, 0.7, 0.8, 0.9, 0.95, 0.975, 0.99, 0.999, 0.9999, 1 - 1e-6))
  put("qnorm", f(p), f(qnorm(p)))

# Chi-square quantiles at the plotting positions of the level-2 residual files.
for (df in c(1, 2, 3, 4, 5, 10, 20))
  for (p in c(1e-5, 0.001, 0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999))
    put("qchisq", f(p), df, f(qchisq(p, df)))

# Gauss-Hermite nodes and weights for exp(-x^2) (Golub-Welsch eigen solve of statmod).
for (n in 1:40) {
  g <- gauss.quad(n, kind = "hermite")
  for (i in seq_len(n)) put("gh", n, i, f(g$nodes[i]), f(g$weights[i]))
}
close(out)
