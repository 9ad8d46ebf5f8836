# Reference values of the result files of a VEQ3 run and of its series, through the program:
#  1. Residual files of the random-slope fit of tests/data/veq3/v3_rs.csv
#     (y ~ x * w2 + z3 + (1 + x | l2) + (1 | l3), lme4::lmer ML): ranef of both levels (the EB
#     columns), fitted() (FITVAL), the per-unit OLS of the level-2 coefficients of
#     y - X gamma - u_k on (1, x) (the OL columns of RESFIL2), the per-unit OLS of the level-3
#     intercept, mean(y - X gamma) over the unit (the OL column of RESFIL3).
#  2. A multiple-imputation series: five data sets completed by mice (pmm), the lmer ML fit of
#     each and mice::pool.scalar per coefficient (qbar, sqrt(t), the classic df, rule
#     "rubin1987", n = Inf); and the same combination with the within part as the program forms
#     it from its records (mean of V / sigma^2 times mean of sigma^2), whose df uses that W.
#  3. A plausible-value analysis: three outcomes y1, y2, y3 of one data set, combined the same way.
# Run from the repository root:  Rscript tools/veq3/veq3_resultfiles_fixture.R
# Writes tests/data/veq3/resultfiles_rs.ref, tests/data/veq3/series_mi{1..5}.csv,
# tests/data/veq3/series_pv.csv and tests/data/veq3/series.ref.
suppressPackageStartupMessages({ library(lme4); library(mice) })
out <- "tests/data/veq3"
line <- function(con, key, x) writeLines(paste(key, paste(sprintf("%.12g", as.numeric(x)), collapse = " ")), con)
ctl <- lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5), check.conv.singular = "ignore")

# 1. Residual files.
d <- read.csv(file.path(out, "v3_rs.csv"))
fit <- lmer(y ~ x * w2 + z3 + (1 + x | l2) + (1 | l3), data = d, REML = FALSE, control = ctl)
g <- fixef(fit)
X <- model.matrix(fit)
re <- ranef(fit)
l2ids <- unique(d$l2); l3ids <- unique(d$l3)
r2 <- as.matrix(re$l2[as.character(l2ids), c("(Intercept)", "x")])
u3 <- re$l3[as.character(l3ids), "(Intercept)"]
e <- d$y - drop(X %*% g) - u3[match(d$l3, l3ids)]
ol2 <- t(sapply(l2ids, function(j) { s <- d$l2 == j; coef(lm(e[s] ~ d$x[s])) }))
e3 <- d$y - drop(X %*% g)
ol3 <- sapply(l3ids, function(k) mean(e3[d$l3 == k]))
con <- file(file.path(out, "resultfiles_rs.ref"), "w")
writeLines("# made by tools/veq3/veq3_resultfiles_fixture.R", con)
line(con, "gamma", g)
line(con, "sigma2", sigma(fit)^2)
line(con, "eb2_0", r2[, 1]); line(con, "eb2_1", r2[, 2])
line(con, "ol2_0", ol2[, 1]); line(con, "ol2_1", ol2[, 2])
line(con, "eb3", u3)
line(con, "ol3", ol3)
line(con, "fitted", fitted(fit))
close(con)

# 2 and 3. Series.
combine <- function(fits, con, tag) {
  G <- t(sapply(fits, fixef)); M <- nrow(G)
  V <- lapply(fits, function(f) as.matrix(vcov(f)))
  s2 <- sapply(fits, function(f) sigma(f)^2)
  pooled <- t(sapply(seq_len(ncol(G)), function(i) {
    r <- pool.scalar(G[, i], sapply(V, function(v) v[i, i]), n = Inf, rule = "rubin1987")
    c(r$qbar, sqrt(r$t), r$df)
  }))
  W <- diag(Reduce(`+`, lapply(seq_len(M), function(k) V[[k]] / s2[k])) / M * mean(s2))
  B <- apply(G, 2, var)
  c <- (1 + 1 / M) * B
  line(con, paste0(tag, "_qbar"), pooled[, 1]); line(con, paste0(tag, "_se"), pooled[, 2])
  line(con, paste0(tag, "_df"), pooled[, 3])
  line(con, paste0(tag, "_seprod"), sqrt(W + c))
  line(con, paste0(tag, "_dfprod"), (M - 1) * (1 + W / c)^2)
  line(con, paste0(tag, "_sigma2"), mean(s2))
}
set.seed(2808)
K <- 20; J <- 4; n <- 6
l3 <- rep(seq_len(K), each = J * n); l2 <- rep(seq_len(K * J), each = n)
z <- round(rnorm(K), 3)[l3]; x <- round(rnorm(K * J * n), 3)
u <- rnorm(K, sd = 0.7)[l3]; r <- rnorm(K * J, sd = 0.5)[l2]
y <- round(1 + 0.5 * z + 0.6 * x + u + r + rnorm(length(x)), 3)
dm <- data.frame(l3 = l3, l2 = l2, y = y, x = x, z = z)
dm$x[runif(nrow(dm)) < 0.5] <- NA
pm <- make.predictorMatrix(dm); pm[, c("l3", "l2")] <- 0
imp <- mice(dm, m = 5, method = c("", "", "", "pmm", ""), predictorMatrix = pm, seed = 77, printFlag = FALSE)
con <- file(file.path(out, "series.ref"), "w")
writeLines("# made by tools/veq3/veq3_resultfiles_fixture.R", con)
fits <- list()
for (k in 1:5) {
  dk <- complete(imp, k)
  write.csv(dk, file.path(out, sprintf("series_mi%d.csv", k)), row.names = FALSE)
  fits[[k]] <- lmer(y ~ z + x + (1 | l3) + (1 | l2), data = dk, REML = FALSE, control = ctl)
}
combine(fits, con, "mi")
# Runs 1, 2, 4, 5 (the third fails in the series test).
combine(fits[c(1, 2, 4, 5)], con, "mi4")
dp <- data.frame(l3 = l3, l2 = l2, x = x, z = z,
                 y1 = round(y + rnorm(length(x), sd = 0.3), 3), y2 = round(y + rnorm(length(x), sd = 0.3), 3),
                 y3 = round(y + rnorm(length(x), sd = 0.3), 3))
write.csv(dp, file.path(out, "series_pv.csv"), row.names = FALSE)
pfits <- lapply(c("y1", "y2", "y3"), function(v)
  lmer(as.formula(paste(v, "~ z + x + (1 | l3) + (1 | l2)")), data = dp, REML = FALSE, control = ctl))
combine(pfits, con, "pv")
close(con)
