# Fixtures of the front end's graph curves, computed in R on the bundled two-level example:
# the percentile tables (entry p = sorted value at floor(p n / 100), entry 100 the maximum) of X
# over the level-1 records and of W over the level-2 units, the quartile records of W (sorted
# values at J/4, J/2, 3J/4), the fixed effects of the linear model (lme4, full ML) and of the
# Bernoulli model (glmer, 10 quadrature points), and the curves of the equation graph from them:
# model.matrix %*% fixef at the grid ends (linear, "Rough" and "Smooth"), plogis and exp of the
# thinned grid of the entire range (indices 0, 12, ..., 96 and 100), and the softmax of two
# category chains of given coefficients with the reference category's share.
# Run from the repository root after the examples' data were generated:
#   build/bin/gendemo 160 25 2026 /tmp/demo && Rscript tools/wveq/curvefixtures.R /tmp/demo tests/data/wveq/curves.txt
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(TRUE)
dir <- args[1]
out <- file(args[2], "w")
put <- function(key, v) cat(key, sprintf("%.17g", v), "\n", file = out)
l1 <- read.fwf(file.path(dir, "demo_l1.dat"), widths = c(6, 10, 10, 10), col.names = c("g", "y", "x", "z"))
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("g", "w"))
d <- data.frame(g = l1$g, y = l1$y, x = l1$x, w = l2$w[match(l1$g, l2$g)])
d$pass <- as.integer(d$y > 10)
pct <- function(v) {
  s <- sort(v)
  n <- length(s)
  c(s[(0:99 * n) %/% 100 + 1], s[n])
}
px <- pct(d$x)
pw <- pct(l2$w)
put("pct_x", px)
put("pct_w", pw)
sw <- sort(l2$w)
J <- length(sw)
put("quart_w", c(sw[J %/% 4 + 1], sw[J %/% 2 + 1], sw[3 * J %/% 4 + 1]))
# Linear: y ~ x * w + (x | g); the front end's order G00 (intercept), G01 (W), G10 (X), G11 (X*W).
m <- lmer(y ~ x * w + (x | g), d, REML = FALSE)
b <- fixef(m)
blin <- c(b[["(Intercept)"]], b[["w"]], b[["x"]], b[["x:w"]])
put("linear_fixef", blin)
zw <- pw[c(26, 51, 76)]  # Z(1) = W, "25th/50th/75th percentiles"
ends <- function(x0, x1) {
  g <- expand.grid(x = c(x0, x1), w = zw)
  as.vector(model.matrix(~ x * w, g) %*% b)  # per Z value: y at both ends
}
put("linear_rough", ends(px[11], px[91]))                         # 10th .. 90th percentiles
put("linear_smooth", ends(px[11], px[11] + (px[91] - px[11]) * 80 / 81))
put("linear_smooth_x", c(px[11], px[11] + (px[91] - px[11]) * 80 / 81))
# Bernoulli: pass ~ x + w + (1 | g); order G00, G01 (W), G10 (X).
mb <- glmer(pass ~ x + w + (1 | g), d, family = binomial, nAGQ = 10)
bb <- fixef(mb)
bbern <- c(bb[["(Intercept)"]], bb[["w"]], bb[["x"]])
put("bern_fixef", bbern)
keep <- c(seq(0, 96, by = 12), 100) + 1  # 101 points thinned with "Rough"
xs <- px[keep]
zb <- pw[c(26, 76)]  # "25th and 75th percentiles"
eta <- function(beta) sapply(zb, function(z) beta[1] + beta[2] * z + beta[3] * xs)
put("bern_x", xs)
put("bern_plogis", as.vector(plogis(eta(bbern))))
put("bern_exp", as.vector(exp(eta(bbern))))
# Two category chains of a multinomial model (given coefficients) and the reference category.
b1 <- c(0.5, -0.3, 0.8)
b2 <- c(-0.2, 0.4, 0.1)
e1 <- exp(eta(b1))
e2 <- exp(eta(b2))
D <- 1 + e1 + e2
put("multi_b", c(b1, b2))
put("multi_p1", as.vector(e1 / D))
put("multi_p2", as.vector(e2 / D))
put("multi_ref", as.vector(1 / D))
close(out)
