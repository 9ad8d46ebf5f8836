# Reference values of the exploratory analyses (veq2 console dialogue, menus 1 and 2):
# per-unit univariate regressions by nlme::lmList, their summaries as the exploratory table defines
# them, and the pairwise correlations of the chosen slopes and level-2 variables.
# Writes tests/data/veq2/explore.csv (level 1), explore_l2.csv (level 2) and explore_ref.txt.
suppressMessages(library(nlme))
set.seed(14)
J <- 8
n <- c(5, 6, 7, 8, 9, 10, 11, 12)
unit <- rep(1:J, n)
X1 <- round(rnorm(sum(n)), 4)
X2 <- unit                       # constant within every unit
u <- rnorm(J, sd = 0.7)[unit]
b <- rnorm(J, sd = 0.3)[unit]
Y <- round(1 + u + (0.5 + b) * X1 + rnorm(sum(n), sd = 0.8), 4)
Y[unit == 3] <- 2                # a unit without outcome variance
d <- data.frame(unit, Y, X1, X2)
G <- matrix(round(rnorm(J * 7), 4), J, 7, dimnames = list(NULL, paste0("G", 1:7)))
G[, 2] <- round(G[, 1] + rnorm(J, sd = 0.5), 4)
l2 <- data.frame(unit = 1:J, G)
write.csv(d, "tests/data/veq2/explore.csv", row.names = FALSE)
write.csv(l2, "tests/data/veq2/explore_l2.csv", row.names = FALSE)

used <- d[d$unit != 3, ]
out <- c()
fmt <- function(k, v) out <<- c(out, paste(k, paste(sprintf("%.10f", v), collapse = " ")))
# Means row: the unit means with S_kk = n_j and the within-unit sums of squares of Y.
m <- tapply(used$Y, used$unit, mean)
nj <- tapply(used$Y, used$unit, length)
syy <- tapply(used$Y, used$unit, function(y) sum((y - mean(y))^2))
summ <- function(bj, skk, rss, nj) {
  Jk <- length(bj); Np <- sum(nj)
  gbar <- sum(nj * bj) / Np; bbar <- mean(bj)
  s <- sum(rss) / (Np - Jk); v <- s * sum(1 / skk) / Jk
  tau <- (sum(bj^2) - Jk * bbar^2) / (Jk - 1) - v
  chi <- sum((bj - gbar)^2 * skk) / s
  c(gbar, tau, tau / (tau + v), chi, Jk)
}
fmt("MEANS", summ(m, nj, syy, nj))
fit <- lmList(Y ~ X1 | unit, data = used)
bj <- coef(fit)[, "X1"]
skk <- tapply(used$X1, used$unit, function(x) sum((x - mean(x))^2))
rss <- sapply(split(used, used$unit), function(g) sum(resid(lm(Y ~ X1, data = g))^2))
fmt("X1", summ(bj, skk, rss, nj))
# Correlations: the X1 slope (missing for unit 3) and G1..G7, pairwise.
slope <- rep(NA, J); slope[as.integer(rownames(coef(fit)))] <- bj
M <- cbind(X1 = slope, G)
C <- cor(M, use = "pairwise.complete.obs")
sdv <- apply(M, 2, sd, na.rm = TRUE)
diag(C) <- sdv
for (i in 1:ncol(C)) fmt(paste0("cor", i), C[i, 1:i])
writeLines(out, "tests/data/veq2/explore_ref.txt")
