# Units nested in row x column cells where each row meets only two neighbouring columns of 80
# (a chain), so that the column system stays sparse once the rows are absorbed and is large
# enough for the sparse Cholesky kit; and lme4's maximum-likelihood fit of the same model as
# linearfit.R. Writes tests/data/veqzuk/chain.dat (unit row col y x w) and chain.expected.
# Run from the repository root: Rscript tools/veqzuk/chainfit.R
suppressMessages(library(lme4))
set.seed(53)
nr <- 80; nc <- 80
urow <- rep(0:(nr - 1), each = 4)
ucol <- (urow + rep(c(0, 0, 1, 1), nr)) %% nc
nu <- length(urow)
uw <- round(rnorm(nu), 3)
u0 <- rnorm(nu, 0, 0.8); u1 <- 0.3 * u0 + rnorm(nu, 0, 0.4)
b <- rnorm(nr, 0, 1.0); cc <- rnorm(nc, 0, 1.0)
d <- do.call(rbind, lapply(seq_len(nu), function(j) {
  n <- sample(4:8, 1)
  x <- round(rnorm(n), 3)
  y <- 1 + 0.5 * x + 0.4 * uw[j] + u0[j] + u1[j] * x + b[urow[j] + 1] + cc[ucol[j] + 1] + rnorm(n)
  data.frame(unit = j, row = urow[j], col = ucol[j], y = round(y, 4), x = x, w = uw[j])
}))
write.table(d, "tests/data/veqzuk/chain.dat", row.names = FALSE, col.names = FALSE)
fit <- lmer(y ~ x + w + (1 + x | unit) + (1 | row) + (1 | col), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
vc <- VarCorr(fit)
N <- nrow(d)
# The program's likelihood carries -(N/2) ln(6.2831852) in place of -(N/2) ln(2 pi).
dev <- deviance(fit) + N * (log(6.2831852) - log(2 * pi))
fe <- fixef(fit); se <- sqrt(diag(as.matrix(vcov(fit))))
out <- c(gamma0 = fe[[1]], gamma1 = fe[[3]], gamma2 = fe[[2]],
         se0 = se[[1]], se1 = se[[3]], se2 = se[[2]],
         tau00 = vc$unit[1, 1], tau10 = vc$unit[2, 1], tau11 = vc$unit[2, 2],
         omega = vc$row[1, 1], delta = vc$col[1, 1], sigma2 = sigma(fit)^2, deviance = dev)
writeLines(sprintf("%s %.12g", names(out), out), "tests/data/veqzuk/chain.expected")
