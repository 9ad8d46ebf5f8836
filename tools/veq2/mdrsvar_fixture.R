# Reference values of the level-2 residual file's MDRSVAR column, kept as a fixture so that the
# tests need no R. Run from the repository root:  Rscript tools/veq2/mdrsvar_fixture.R
# MDRSVAR_j = 1/2 ln(RSS_j / (n_j - 1) + 1 / (n_j - r)), r the number of random coefficients and
# RSS_j the unit's residual sum of squares about the fixed part at the final gamma (lme4, REML):
#   with a level-1 intercept the unit's own mean stands for it,
#     RSS_j = sum ((y - ybar_j) - sum_k beta_jk (x_k - xbar_jk))^2, beta_j = W_j gamma (slopes);
#   without one, RSS_j = sum (y - sum_k beta_jk x_k)^2.
suppressPackageStartupMessages(library(lme4))
outdir <- "tests/data/veq2"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")
rs <- read.csv(file.path(outdir, "em_rs.csv"))
units <- unique(rs$unit)
ctl <- lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5))

# slopes(g, w) gives the unit's slopes on the columns of cols at its level-2 value w.
mdrs <- function(fit, cols, slopes, intercept, r) {
  g <- fixef(fit)
  sapply(units, function(u) {
    k <- rs$unit == u
    X <- as.matrix(rs[k, cols, drop = FALSE])
    y <- rs$y[k]
    if (intercept) {
      X <- sweep(X, 2, colMeans(X))
      y <- y - mean(y)
    }
    e <- y - X %*% slopes(g, rs$w[k][1])
    n <- sum(k)
    0.5 * log(sum(e^2) / (n - 1) + 1 / (n - r))
  })
}

# 1. Random intercept and slope of x, both with w; z fixed-only.
f1 <- lmer(y ~ w + x + x:w + z + (1 + x | unit), data = rs, REML = TRUE, control = ctl)
m1 <- mdrs(f1, c("x", "z"), function(g, w) c(g["x"] + g["w:x"] * w, g["z"]), TRUE, 2)
# 2. Random intercept and slope of x, both with w (every coefficient random).
f2 <- lmer(y ~ w + x + x:w + (1 + x | unit), data = rs, REML = TRUE, control = ctl)
m2 <- mdrs(f2, "x", function(g, w) g["x"] + g["w:x"] * w, TRUE, 2)
# 3. No level-1 intercept: a random slope of x with w, z fixed-only.
f3 <- lmer(y ~ 0 + x + x:w + z + (0 + x | unit), data = rs, REML = TRUE, control = ctl)
m3 <- mdrs(f3, c("x", "z"), function(g, w) c(g["x"] + g["x:w"] * w, g["z"]), FALSE, 1)
writeLines(c(paste("fixedz", fmt(m1)), paste("allrandom", fmt(m2)), paste("nointercept", fmt(m3))),
           file.path(outdir, "resid_mdrsvar.ref"))
