# Makes tests/data/veq4/glht_wald.txt: the fixed effects and their covariance matrix of a
# small mixed model fitted by lme4, three hypotheses on them and R's Wald chi-square of each,
#   X2 = (C'g)' (C'VC)^-1 (C'g)  on m degrees of freedom,
# with the upper-tail chi-square probability. The VEQ4 hypothesis test must give the same X2 on
# the same stored covariance. Run from the repository root:
#   Rscript tools/veq4/make_glht_fixture.R
suppressMessages(library(lme4))
set.seed(40)
n4 <- 6; n3 <- 4; n2 <- 5; n1 <- 6
d <- expand.grid(i = 1:n1, j = 1:n2, k = 1:n3, l = 1:n4)
d$l2 <- interaction(d$j, d$k, d$l)
d$l3 <- interaction(d$k, d$l)
d$x1 <- rnorm(nrow(d))
d$z1 <- rnorm(length(levels(d$l2)))[d$l2]
d$w1 <- rnorm(length(levels(d$l3)))[d$l3]
d$v1 <- rnorm(n4)[d$l]
d$y <- 1 + 0.5 * d$x1 + 0.3 * d$z1 - 0.2 * d$w1 + 0.4 * d$v1 +
  rnorm(n4)[d$l] * 0.5 + rnorm(length(levels(d$l3)))[d$l3] * 0.6 +
  rnorm(length(levels(d$l2)))[d$l2] * 0.7 + rnorm(nrow(d))
fit <- lmer(y ~ x1 + z1 + w1 + v1 + (1 | l) + (1 | l3) + (1 | l2), data = d, REML = FALSE)
g <- unname(fixef(fit))
V <- unname(as.matrix(vcov(fit)))
p <- length(g)
# Each hypothesis: its contrasts as rows of p weights.
hyps <- list(
  rbind(c(0, 1, 0, 0, 0)),
  rbind(c(0, 1, -1, 0, 0), c(0, 0, 0, 1, 0)),
  rbind(c(0, 1, 0, 0, 0), c(0, 0, 1, 0, 0), c(0, 0, 0, 1, 0), c(0, 0, 0, 0, 1))
)
out <- file("tests/data/veq4/glht_wald.txt", "w")
cat("# p, then gamma, then V row by row, then per hypothesis: m, its m contrasts, X2, upper-tail p\n", file = out)
cat(p, "\n", file = out)
cat(sprintf("%.17g", g), "\n", file = out)
for (r in 1:p) cat(sprintf("%.17g", V[r, ]), "\n", file = out)
cat(length(hyps), "\n", file = out)
for (C in hyps) {
  e <- C %*% g
  X2 <- as.numeric(t(e) %*% solve(C %*% V %*% t(C)) %*% e)
  cat(nrow(C), "\n", file = out)
  for (r in 1:nrow(C)) cat(C[r, ], "\n", file = out)
  cat(sprintf("%.17g %.17g", X2, pchisq(X2, nrow(C), lower.tail = FALSE)), "\n", file = out)
}
close(out)
