# Reference Wald statistics of general linear hypotheses about the fixed effects of a three-level
# model: lme4::lmer (full ML) on a simulated data set, the model-based vcov() and the CR0 sandwich
# of clubSandwich::vcovCR clustered on the level-3 units, and chi2 = (C'g)'(C'VC)^-1(C'g) for each
# hypothesis. Run from the repository root:  Rscript tools/common/veq3_glht_fixture.R
# Writes tests/data/common/veq3_glht_ref.txt (blocks "name rows cols" and the values, column-major).
suppressPackageStartupMessages({ library(lme4); library(clubSandwich) })
set.seed(3103)
K <- 30; J <- 4; n <- 5
l3 <- rep(seq_len(K), each = J * n)
l2 <- rep(seq_len(K * J), each = n)
z <- round(rnorm(K), 3)[l3]
w <- round(rnorm(K * J), 3)[l2]
x <- round(rnorm(K * J * n), 3)
u3 <- rnorm(K, sd = 0.7)[l3]
u2 <- rnorm(K * J, sd = 0.5)[l2]
y <- round(1 + 0.4 * z + 0.3 * w + 0.5 * x + 0.2 * x * w + u3 + u2 + rnorm(length(x)), 3)
d <- data.frame(l3 = l3, l2 = l2, y = y, x = x, w = w, z = z)
fit <- lmer(y ~ z + w + x + x:w + (1 | l3) + (1 | l3:l2), data = d, REML = FALSE)
g <- unname(fixef(fit))
V <- unname(as.matrix(vcov(fit)))
Vr <- unname(as.matrix(vcovCR(fit, cluster = d$l3, type = "CR0")))
p <- length(g)
# Hypotheses: 1 the slope of x alone; 2 z and w jointly; 3 all but the intercept.
C1 <- matrix(c(0, 0, 0, 1, 0), p, 1)
C2 <- cbind(c(0, 1, 0, 0, 0), c(0, 0, 1, 0, 0))
C3 <- cbind(c(0, 1, 0, 0, 0), c(0, 0, 1, 0, 0), c(0, 0, 0, 1, 0), c(0, 0, 0, 0, 1))
# 4: z - w and x - 2 x:w, a hypothesis near the edge of rejection.
C4 <- cbind(c(0, 1, -1, 0, 0), c(0, 0, 0, 1, -2))
wald <- function(C, V) { e <- t(C) %*% g; drop(t(e) %*% solve(t(C) %*% V %*% C) %*% e) }
out <- file("tests/data/common/veq3_glht_ref.txt", "w")
blk <- function(name, m) {
  m <- as.matrix(m)
  writeLines(sprintf("%s %d %d", name, nrow(m), ncol(m)), out)
  writeLines(paste(sprintf("%.15g", as.vector(m)), collapse = " "), out)
}
writeLines("# made by tools/common/veq3_glht_fixture.R", out)
blk("gamma", g)
blk("V", V)
blk("Vrobust", Vr)
blk("C1", C1); blk("C2", C2); blk("C3", C3); blk("C4", C4)
Cs <- list(C1, C2, C3, C4)
chi <- sapply(Cs, wald, V = V)
blk("chi2", chi)
blk("chi2robust", sapply(Cs, wald, V = Vr))
blk("pchisq", pchisq(chi, sapply(Cs, ncol), lower.tail = FALSE))
close(out)
