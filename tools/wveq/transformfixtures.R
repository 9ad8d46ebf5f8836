# Fixtures of the front end's equation-graph curves with transformed predictors, computed in R on
# the bundled two-level example: with P = X - min(X) + 1 (positive), the model
#   y ~ P + I(P^2) + sqrt(P) + log(P) + W + P:W + (1 | g)   (lme4, full ML)
# its fixed effects in the front end's order (G00 intercept, G01 W, G10 P, G11 P*W, G20 P^2,
# G30 sqrt(P), G40 log(P)), the percentile tables of P over the level-1 records and of W over the
# level-2 units (entry p = sorted value at floor(p n / 100), entry 100 the maximum), and the
# curves of the equation graph of P over its entire range, "Rough", thinned to the indices
# 0, 12, ..., 96 and 100, with W at its 25th and 75th percentiles: model.matrix %*% fixef with
# the transformed columns computed from the grid.
# Run from the repository root after the examples' data were generated:
#   build/bin/gendemo 160 25 2026 /tmp/demo && Rscript tools/wveq/transformfixtures.R /tmp/demo tests/data/wveq/transforms.txt
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(TRUE)
dir <- args[1]
out <- file(args[2], "w")
put <- function(key, v) cat(key, sprintf("%.17g", v), "\n", file = out)
l1 <- read.fwf(file.path(dir, "demo_l1.dat"), widths = c(6, 10, 10, 10), col.names = c("g", "y", "x", "z"))
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("g", "w"))
d <- data.frame(g = l1$g, y = l1$y, p = l1$x - min(l1$x) + 1, w = l2$w[match(l1$g, l2$g)])
pct <- function(v) {
  s <- sort(v)
  n <- length(s)
  c(s[(0:99 * n) %/% 100 + 1], s[n])
}
pp <- pct(d$p)
pw <- pct(l2$w)
put("pct_p", pp)
put("pct_w", pw)
m <- lmer(y ~ p + I(p^2) + sqrt(p) + log(p) + w + p:w + (1 | g), d, REML = FALSE)
b <- fixef(m)
put("fixef", c(b[["(Intercept)"]], b[["w"]], b[["p"]], b[["p:w"]], b[["I(p^2)"]], b[["sqrt(p)"]], b[["log(p)"]]))
keep <- c(seq(0, 96, by = 12), 100) + 1
g <- expand.grid(p = pp[keep], w = pw[c(26, 76)])
put("grid_p", pp[keep])
put("curves", as.vector(model.matrix(~ p + I(p^2) + sqrt(p) + log(p) + w + p:w, g) %*% b))
close(out)
