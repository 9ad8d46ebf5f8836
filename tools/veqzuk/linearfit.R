# Simulated units nested in row x column cells and the maximum-likelihood fit of lme4 that the
# linear veqzuk fit must reproduce. Writes tests/data/veqzuk/linear.dat (unit row col y x w) and
# linear.expected (name value lines). Run from the repository root: Rscript tools/veqzuk/linearfit.R
# With the argument "chain": each of 80 rows meets only two neighbouring columns of 80, so that the
# column system stays sparse once the rows are absorbed and is large enough for the sparse
# Cholesky kit; writes chain.dat and chain.expected (the full model only).
suppressMessages(library(lme4))
chain <- isTRUE(commandArgs(trailingOnly = TRUE)[1] == "chain")
name <- if (chain) "chain" else "linear"
if (chain) {
  set.seed(53)
  nr <- 80; nc <- 80
  urow <- rep(0:(nr - 1), each = 4)
  ucol <- (urow + rep(c(0, 0, 1, 1), nr)) %% nc
  nu <- length(urow)
} else {
  set.seed(49)
  nr <- 6; nc <- 7; nu <- 70
  urow <- sample(0:(nr - 1), nu, replace = TRUE)
  ucol <- sample(0:(nc - 1), nu, replace = TRUE)
}
uw <- round(rnorm(nu), 3)
u0 <- rnorm(nu, 0, 0.8); u1 <- 0.3 * u0 + rnorm(nu, 0, 0.4)
b <- rnorm(nr, 0, if (chain) 1.0 else 0.6); cc <- rnorm(nc, 0, if (chain) 1.0 else 0.9)
d <- do.call(rbind, lapply(seq_len(nu), function(j) {
  n <- sample(if (chain) 4:8 else 3:8, 1)
  x <- round(rnorm(n), 3)
  y <- 1 + 0.5 * x + 0.4 * uw[j] + u0[j] + u1[j] * x + b[urow[j] + 1] + cc[ucol[j] + 1] + rnorm(n)
  data.frame(unit = j, row = urow[j], col = ucol[j], y = round(y, 4), x = x, w = uw[j])
}))
write.table(d, sprintf("tests/data/veqzuk/%s.dat", name), row.names = FALSE, col.names = FALSE)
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
writeLines(sprintf("%s %.12g", names(out), out), sprintf("tests/data/veqzuk/%s.expected", name))
if (chain) quit(save = "no")

# DIAGONALIZETAU: the unit effects without their covariance (lme4 lists the slope first).
fit <- lmer(y ~ x + w + (1 + x || unit) + (1 | row) + (1 | col), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
vc <- VarCorr(fit)
fe <- fixef(fit)
dev <- deviance(fit) + N * (log(6.2831852) - log(2 * pi))
out <- c(gamma0 = fe[[1]], gamma1 = fe[[3]], gamma2 = fe[[2]], tau00 = vc$unit.1[1, 1],
         tau11 = vc$unit[1, 1], omega = vc$row[1, 1], delta = vc$col[1, 1], sigma2 = sigma(fit)^2,
         deviance = dev)
writeLines(sprintf("%s %.12g", names(out), out), "tests/data/veqzuk/lineardiag.expected")

# One column: the nested fit of units in rows.
fit <- lmer(y ~ x + w + (1 + x | unit) + (1 | row), data = d, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
vc <- VarCorr(fit)
fe <- fixef(fit)
dev <- deviance(fit) + N * (log(6.2831852) - log(2 * pi))
out <- c(gamma0 = fe[[1]], gamma1 = fe[[3]], gamma2 = fe[[2]], tau00 = vc$unit[1, 1],
         tau10 = vc$unit[2, 1], tau11 = vc$unit[2, 2], omega = vc$row[1, 1], sigma2 = sigma(fit)^2,
         deviance = dev)
writeLines(sprintf("%s %.12g", names(out), out), "tests/data/veqzuk/linearonecol.expected")
