# Fixture of a chart of the equation graph whose level-2 predictor W is drawn as the square of
# the X focus: on the bundled two-level example, the fixed effects of y ~ x * w + (x | g) (lme4,
# full ML) and the curve b00 + b01 x^2 + b10 x + b11 x^3 over the "Rough" grid of the 10th to
# 90th percentiles (entry p = sorted value at floor(p n / 100)) thinned to indices 0, 10, ..., 80
# and the last point again.
# Run from the repository root after the examples' data were generated:
#   build/bin/gendemo 160 25 2026 /tmp/demo && Rscript tools/wveq/chartfixtures.R /tmp/demo tests/data/wveq/charts.txt
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(TRUE)
dir <- args[1]
out <- file(args[2], "w")
put <- function(key, v) cat(key, sprintf("%.17g", v), "\n", file = out)
l1 <- read.fwf(file.path(dir, "demo_l1.dat"), widths = c(6, 10, 10, 10), col.names = c("g", "y", "x", "z"))
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("g", "w"))
d <- data.frame(g = l1$g, y = l1$y, x = l1$x, w = l2$w[match(l1$g, l2$g)])
s <- sort(d$x)
n <- length(s)
px <- c(s[(0:99 * n) %/% 100 + 1], s[n])
m <- lmer(y ~ x * w + (x | g), d, REML = FALSE)
b <- fixef(m)
x <- px[c(seq(10, 90, by = 10), 90) + 1]
put("power_x", x)
put("power_y", b[["(Intercept)"]] + b[["w"]] * x^2 + b[["x"]] * x + b[["x:w"]] * x^3)
close(out)
