# Reference values of VEQ3's averaging of a multiple-imputation series: a three-level data set with
# missing level-1 predictor values imputed five times by mice (pmm), lme4::lmer ML fits of each
# completed set, and mice::pool.scalar on each coefficient's five estimates and variances (qbar,
# sqrt(t), the classic df of rule "rubin1987" with n = Inf). The records hold the covariance
# matrices divided by sigma^2, as the state file keeps them.
# Run from the repository root:  Rscript tools/veq3/veq3_mi_fixture.R
# Writes tests/data/veq3/veq3_mi_ref.txt (blocks "name rows cols" and the values, column-major).
suppressPackageStartupMessages({ library(lme4); library(mice) })
set.seed(3105)
K <- 25; J <- 4; n <- 5
l3 <- rep(seq_len(K), each = J * n); l2 <- rep(seq_len(K * J), each = n)
z <- round(rnorm(K), 3)[l3]; x <- round(rnorm(K * J * n), 3)
y <- round(1 + 0.5 * z + 0.6 * x + rnorm(K, sd = 0.7)[l3] + rnorm(K * J, sd = 0.5)[l2] + rnorm(length(x)), 3)
d <- data.frame(y = y, x = x, z = z, l3 = l3, l2 = l2)
d$x[runif(nrow(d)) < 0.2] <- NA
pm <- make.predictorMatrix(d); pm[, c("l3", "l2")] <- 0
imp <- mice(d, m = 5, method = c("", "pmm", "", "", ""), predictorMatrix = pm, seed = 77, printFlag = FALSE)
out <- file("tests/data/veq3/veq3_mi_ref.txt", "w")
blk <- function(name, m) {
  m <- as.matrix(m)
  writeLines(sprintf("%s %d %d", name, nrow(m), ncol(m)), out)
  writeLines(paste(sprintf("%.15g", as.vector(m)), collapse = " "), out)
}
writeLines("# made by tools/veq3/veq3_mi_fixture.R", out)
G <- NULL; U <- list(); s2 <- numeric(5)
for (k in 1:5) {
  fit <- lmer(y ~ z + x + (1 | l3) + (1 | l3:l2), data = complete(imp, k), REML = FALSE)
  g <- unname(fixef(fit)); V <- unname(as.matrix(vcov(fit))); s2[k] <- sigma(fit)^2
  vc <- as.data.frame(VarCorr(fit))
  blk(sprintf("gamma%d", k), g)
  blk(sprintf("vs%d", k), V / s2[k])  # divided by sigma^2
  blk(sprintf("sigma2_%d", k), s2[k])
  blk(sprintf("taupi%d", k), vc$vcov[vc$grp == "l3:l2"])
  blk(sprintf("taubeta%d", k), vc$vcov[vc$grp == "l3"])
  G <- rbind(G, g); U[[k]] <- V
}
p <- ncol(G)
pooled <- t(sapply(seq_len(p), function(i) {
  r <- pool.scalar(G[, i], sapply(U, function(V) V[i, i]), n = Inf, rule = "rubin1987")
  c(r$qbar, sqrt(r$t), r$df)
}))
blk("qbar", pooled[, 1]); blk("se", pooled[, 2]); blk("df", pooled[, 3])
# The same combination with the within part formed as the program forms it from the records:
# the mean of V / sigma^2 times the mean of sigma^2.
W <- Reduce(`+`, lapply(1:5, function(k) U[[k]] / s2[k])) / 5 * mean(s2)
B <- apply(G, 2, var)
blk("seprod", sqrt(diag(W) + (1 + 1 / 5) * B))
blk("sigma2bar", mean(s2))
close(out)
