# Reference values of the averaging of a multiple-imputation series: three data sets imputed by
# mice, lme4::lmer fits (full ML) of each, Rubin's rules by hand, and mice::pool on lm fits of a
# model without random effects. Run from the repository root:  Rscript tools/veq2/mi_fixtures.R
# Writes tests/data/veq2/mi_set<k>.csv (k = 1..3) and tests/data/veq2/mi_ref.txt.
suppressPackageStartupMessages({ library(lme4); library(mice) })
outdir <- "tests/data/veq2"

set.seed(4242)
J <- 45
nj <- sample(5:14, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
u0 <- rnorm(J, sd = 0.9)
u1 <- 0.3 * u0 + rnorm(J, sd = 0.4)
y <- round(1 + 0.6 * w[unit] + (0.8 + 0.25 * w[unit] + u1[unit]) * x + u0[unit] + rnorm(length(unit)), 4)
d <- data.frame(unit = unit, y = y, x = x, w = w[unit])
# About 15 percent of x missing at random given y.
miss <- runif(nrow(d)) < plogis(-2 + 0.3 * d$y)
d$x[miss] <- NA
imp <- mice(d, m = 3, method = c("", "", "pmm", ""), predictorMatrix = {
  p <- make.predictorMatrix(d); p[, "unit"] <- 0; p }, seed = 99, printFlag = FALSE)
m <- 3
sets <- lapply(seq_len(m), function(k) complete(imp, k))
for (k in seq_len(m)) write.csv(sets[[k]], file.path(outdir, sprintf("mi_set%d.csv", k)), row.names = FALSE)

fmt <- function(v) paste(sprintf("%.12g", v), collapse = " ")
lines <- character()
add <- function(key, v) lines <<- c(lines, paste(key, fmt(v)))

# lmer fits: y on intercept and w, slope of x on intercept and w, both random.
q <- list(); U <- list(); tau <- list(); s2 <- numeric(m)
for (k in seq_len(m)) {
  fit <- lmer(y ~ w + x + x:w + (1 + x | unit), data = sets[[k]], REML = FALSE,
              control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
  q[[k]] <- unname(fixef(fit))
  U[[k]] <- unname(as.matrix(vcov(fit)))
  tt <- as.matrix(VarCorr(fit)[[1]])
  tau[[k]] <- c(tt[1, 1], tt[2, 1], tt[2, 2])
  s2[k] <- sigma(fit)^2
  add(sprintf("gamma%d", k), q[[k]])
}
qbar <- Reduce(`+`, q) / m
W <- Reduce(`+`, U) / m
B <- Reduce(`+`, lapply(q, function(v) tcrossprod(v - qbar))) / (m - 1)
Tt <- W + (1 + 1 / m) * B
add("gammabar", qbar)
add("setotal", sqrt(diag(Tt)))
add("taubar", Reduce(`+`, tau) / m)
add("sigma2bar", mean(s2))
# Degrees of freedom: (m - 1)(1 + W/((1 + 1/m)B))^2, the complete-data value J - 2 when outside [1, J - 2].
dfcom <- J - 2
r <- (m - 1) * (1 + diag(W) / ((1 + 1 / m) * diag(B)))^2
add("df", ifelse(r < 1 | r > dfcom, dfcom, floor(r)))

# lm fits of the model without random effects, pooled by mice.
fitlm <- with(imp, lm(y ~ x + w))
pl <- pool(fitlm)$pooled
# mice orders the terms as lm does; the fixture keeps the order intercept, x, w.
add("lm_estimate", pl$estimate)
add("lm_ubar", pl$ubar)
add("lm_b", pl$b)
add("lm_t", pl$t)
for (k in seq_len(m)) {
  f <- lm(y ~ x + w, data = sets[[k]])
  add(sprintf("lm_coef%d", k), coef(f))
  add(sprintf("lm_vcov%d", k), as.vector(vcov(f)))
}
writeLines(lines, file.path(outdir, "mi_ref.txt"))
