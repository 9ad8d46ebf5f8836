# Inputs and reference values of the VEQ3 residual-file tests: a three-level data set with random
# intercepts at levels 2 and 3, its lme4::lmer ML fit (fixef, ranef of both levels, sigma^2,
# fitted values), the per-unit OLS intercept of each level-2 unit (the mean of y - X gamma - u_k
# over its records) and posterior variances for the PV columns.
# Run from the repository root:  Rscript tools/veq3/veq3_resid_fixture.R
# Writes tests/data/veq3/veq3_resid.csv and tests/data/veq3/veq3_resid_ref.txt.
suppressPackageStartupMessages(library(lme4))
set.seed(3108)
K <- 6; J <- 3
nrec <- sample(3:5, K * J, replace = TRUE)
l2 <- rep(seq_len(K * J), nrec)
l3 <- (l2 - 1) %/% J + 1
z <- round(rnorm(K), 3); w <- round(rnorm(K * J), 3)
x <- round(rnorm(length(l2)), 3); t <- round(runif(length(l2)), 3)
y <- round(1 + 0.5 * z[l3] - 0.4 * w[l2] + 0.7 * x + rnorm(K, sd = 0.8)[l3] + rnorm(K * J, sd = 0.6)[l2] +
             rnorm(length(l2), sd = 0.5), 3)
d <- data.frame(l3 = 100 + l3, l2 = 1000 + l2, y = y, x = x, t = t, w = w[l2], z = z[l3], s = round(z[l3] * 2, 3))
write.csv(d, "tests/data/veq3/veq3_resid.csv", row.names = FALSE)
fit <- lmer(y ~ z + w + x + (1 | l3) + (1 | l3:l2), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa"))
g <- unname(fixef(fit))
re <- ranef(fit)
r2 <- re[["l3:l2"]][paste(100 + l3[!duplicated(l2)], 1000 + unique(l2), sep = ":"), 1]
u3 <- re[["l3"]][as.character(100 + seq_len(K)), 1]
fixedpart <- drop(model.matrix(fit) %*% g)
ol2 <- tapply(y - fixedpart - u3[l3], l2, mean)
out <- file("tests/data/veq3/veq3_resid_ref.txt", "w")
blk <- function(name, m) {
  m <- as.matrix(m)
  writeLines(sprintf("%s %d %d", name, nrow(m), ncol(m)), out)
  writeLines(paste(sprintf("%.15g", as.vector(m)), collapse = " "), out)
}
writeLines("# made by tools/veq3/veq3_resid_fixture.R", out)
blk("nrec", nrec)
blk("gamma", g)
blk("sigma2", sigma(fit)^2)
blk("r2", r2)
blk("u3", u3)
blk("fitted", unname(fitted(fit)))
blk("ol2", unname(ol2))
blk("P", round(runif(K * J, 0.05, 0.2), 4))
blk("V", round(runif(K, 0.02, 0.1), 4))
blk("ols3", round(rnorm(K), 4))
close(out)
