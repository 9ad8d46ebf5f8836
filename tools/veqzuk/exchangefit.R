# The design of the test that fits one data set with its rows and columns named either way round
# (6 rows with a random intercept and x slope, 30 columns with a random intercept, one unit of
# three records per cell), as the test writes its raw files (tests/data/veqzuk/exchange/*.dat hold
# them for the user's way round), and lme4's maximum-likelihood fit of it, which both orientations
# must reproduce. Writes tests/data/veqzuk/exchange/fit.expected (name value lines).
# Run from the repository root: Rscript tools/veqzuk/exchangefit.R
suppressMessages(library(lme4))
dir <- "tests/data/veqzuk/exchange"
l1 <- read.fwf(file.path(dir, "l1.dat"), widths = c(4, 10, 10), col.names = c("unit", "y", "x"))
l2 <- read.fwf(file.path(dir, "l2.dat"), widths = c(4, 4, 4, 10), col.names = c("unit", "row", "col", "x2"))
rows <- read.fwf(file.path(dir, "row.dat"), widths = c(4, 10), col.names = c("row", "w1"))
cols <- read.fwf(file.path(dir, "col.dat"), widths = c(4, 10), col.names = c("col", "z1"))
m <- merge(merge(merge(l1, l2, by = "unit"), rows, by = "row"), cols, by = "col")
fit <- lmer(y ~ x + x2 + w1 + z1 + (1 | unit) + (1 + x | row) + (1 | col), data = m, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
vc <- VarCorr(fit)
N <- nrow(m)
# The program's likelihood carries -(N/2) ln(6.2831852) in place of -(N/2) ln(2 pi).
dev <- deviance(fit) + N * (log(6.2831852) - log(2 * pi))
fe <- fixef(fit)
res <- c(setNames(fe, paste0("gamma_", names(fe))), tau = vc$unit[1, 1], omega00 = vc$row[1, 1],
         omega10 = vc$row[2, 1], omega11 = vc$row[2, 2], delta = vc$col[1, 1], sigma2 = sigma(fit)^2,
         deviance = dev)
# The columns' chi-square at lme4's estimates, from the dense N x N matrices: each column's own GLS
# estimate with the units and rows absorbed (with their priors), c0 = A^-1 Q' V0^-1 (y - X gamma),
# against its sampling variance, diag(A^-1), A = Q' V0^-1 Q (no Delta prior).
X <- model.matrix(~ x + x2 + w1 + z1, m)
Zu <- outer(m$unit, sort(unique(m$unit)), "==") * 1
Zr0 <- outer(m$row, sort(unique(m$row)), "==") * 1
Q <- outer(m$col, sort(unique(m$col)), "==") * 1
Om <- as.matrix(vc$row)
V0 <- sigma(fit)^2 * diag(N) + vc$unit[1, 1] * Zu %*% t(Zu) +
  Om[1, 1] * Zr0 %*% t(Zr0) + Om[2, 1] * (Zr0 * m$x) %*% t(Zr0) + Om[2, 1] * Zr0 %*% t(Zr0 * m$x) +
  Om[2, 2] * (Zr0 * m$x) %*% t(Zr0 * m$x)
r <- m$y - X %*% fe
A <- t(Q) %*% solve(V0, Q)
c0 <- solve(A, t(Q) %*% solve(V0, r))
res <- c(res, chisq_col = sum(c0^2 / diag(solve(A))))
names(res) <- sub("\\(Intercept\\)", "icpt", names(res))
writeLines(sprintf("%s %.12g", names(res), res), file.path(dir, "fit.expected"))
print(res)
