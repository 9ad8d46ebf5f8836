# Reference values of penalized quasi-likelihood fits (Bernoulli, binomial, Poisson) and of the
# sandwich standard errors, contrast tests and residuals of a linear fit, kept as fixtures so that
# the tests need no R. Run from the repository root:  Rscript tools/pql_fixtures.R
# PQL: the working outcome and weights are iterated and each working model is fitted by
# nlme::lme with varFixed(~1/w) and the level-1 dispersion fixed at 1, under REML, until the
# linear predictor stops changing.
suppressPackageStartupMessages({
  library(nlme)
  library(lme4)
})
outdir <- "tests/data"
fmt <- function(x) paste(sprintf("%.12g", x), collapse = " ")

pql <- function(d, kind, fixed, random) {
  n <- if (is.null(d$n)) rep(1, nrow(d)) else d$n
  # Any start will do: the PQL estimates are the fixed point of the iteration.
  mu <- if (kind == "poisson") (d$y + 0.5) / n else (d$y + 0.5) / (n + 1)
  eta <- if (kind == "poisson") log(mu) else qlogis(mu)
  for (it in 1:500) {
    if (kind == "poisson") {
      mu <- exp(eta); wt <- n * mu
    } else {
      mu <- plogis(eta); wt <- n * mu * (1 - mu)
    }
    d$z <- eta + (d$y - n * mu) / wt
    d$wt <- wt
    fit <- lme(fixed, random = random, data = d, weights = varFixed(~ 1 / wt),
               control = lmeControl(sigma = 1, maxIter = 500, msMaxIter = 500, tolerance = 1e-12,
                                    msTol = 1e-12, niterEM = 200),
               method = "REML")
    neweta <- fitted(fit, level = 1)
    change <- max(abs(neweta - eta))
    eta <- neweta
    if (change < 1e-11) break
  }
  fit
}

writepql <- function(fit, file) {
  tau <- as.matrix(getVarCov(fit))
  lines <- c(paste("gamma", fmt(fixef(fit))),
             paste("se", fmt(sqrt(diag(vcov(fit))))),
             paste("tau", fmt(tau[lower.tri(tau, diag = TRUE)])))
  writeLines(lines, file.path(outdir, file))
}

# 1. Bernoulli: random intercept and a random slope of x, a level-2 predictor w.
set.seed(9101)
J <- 50
nj <- sample(10:30, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
u0 <- rnorm(J, sd = 0.9)
u1 <- rnorm(J, sd = 0.4)
eta <- -0.3 + 0.5 * w[unit] + (0.8 + u1[unit]) * x + u0[unit]
y <- rbinom(length(unit), 1, plogis(eta))
bern <- data.frame(unit = unit, y = y, x = x, w = w[unit])
write.csv(bern, file.path(outdir, "pql_bern.csv"), row.names = FALSE)
writepql(pql(bern, "bernoulli", z ~ w + x, ~ 1 + x | unit), "pql_bern.ref")

# 2. Binomial with trials n: random intercept, level-1 x and level-2 w.
set.seed(9102)
J <- 40
nj <- sample(5:15, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
n <- sample(1:12, length(unit), replace = TRUE)
u0 <- rnorm(J, sd = 0.7)
y <- rbinom(length(unit), n, plogis(0.2 + 0.4 * w[unit] - 0.6 * x + u0[unit]))
binom <- data.frame(unit = unit, y = y, n = n, x = x, w = w[unit])
write.csv(binom, file.path(outdir, "pql_binom.csv"), row.names = FALSE)
writepql(pql(binom, "binomial", z ~ w + x, ~ 1 | unit), "pql_binom.ref")

# 3. Poisson with exposure n: random intercept, level-1 x and level-2 w.
set.seed(9103)
J <- 40
nj <- sample(5:15, J, replace = TRUE)
unit <- rep(seq_len(J), nj)
w <- round(rnorm(J), 4)
x <- round(rnorm(length(unit)), 4)
n <- round(runif(length(unit), 0.5, 3), 3)
u0 <- rnorm(J, sd = 0.5)
y <- rpois(length(unit), n * exp(0.3 + 0.3 * w[unit] + 0.5 * x + u0[unit]))
pois <- data.frame(unit = unit, y = y, n = n, x = x, w = w[unit])
write.csv(pois, file.path(outdir, "pql_pois.csv"), row.names = FALSE)
writepql(pql(pois, "poisson", z ~ w + x, ~ 1 | unit), "pql_pois.ref")

# 4. The linear fit of em_rs.csv (REML): sandwich standard errors, a two-row contrast test,
# empirical Bayes residuals, level-1 residuals and fitted values. Gammas in the program's order:
# INTRCPT1 (INTRCPT2, W), X (INTRCPT2, W), Z (INTRCPT2).
rs <- read.csv(file.path(outdir, "em_rs.csv"))
fit <- lmer(y ~ w + x + x:w + z + (1 + x | unit), data = rs, REML = TRUE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
ord <- c("(Intercept)", "w", "x", "w:x", "z")
beta <- fixef(fit)[ord]
V <- as.matrix(vcov(fit))[ord, ord]
X <- model.matrix(~ w + x + x:w + z, rs)[, ord]
tau <- as.matrix(VarCorr(fit)$unit)
s2 <- sigma(fit)^2
M <- matrix(0, 5, 5)
scores <- list()
for (j in unique(rs$unit)) {
  k <- rs$unit == j
  Xj <- X[k, , drop = FALSE]
  Zj <- cbind(1, rs$x[k])
  Vj <- Zj %*% tau %*% t(Zj) + s2 * diag(sum(k))
  Vi <- solve(Vj)
  M <- M + t(Xj) %*% Vi %*% Xj
  scores[[length(scores) + 1]] <- t(Xj) %*% Vi %*% (rs$y[k] - Xj %*% beta)
}
S <- Reduce(`+`, lapply(scores, function(g) g %*% t(g)))
Mi <- solve(M)
R <- Mi %*% S %*% Mi
C <- rbind(c(0, 1, 0, 0, 0), c(0, 0, 0, 1, 0))
h <- C %*% beta
chi <- as.numeric(t(h) %*% solve(C %*% V %*% t(C)) %*% h)
hr <- as.numeric(t(h) %*% solve(C %*% R %*% t(C)) %*% h)
re <- ranef(fit)$unit
writeLines(c(paste("gamma", fmt(beta)),
             paste("se", fmt(sqrt(diag(V)))),
             paste("robustse", fmt(sqrt(diag(R)))),
             paste("contrast", fmt(h)),
             paste("contrastse", fmt(sqrt(diag(C %*% V %*% t(C))))),
             paste("chisq", fmt(chi)),
             paste("robustchisq", fmt(hr)),
             paste("eb0", fmt(re[, 1])),
             paste("eb1", fmt(re[, 2])),
             paste("l1resid", fmt(residuals(fit))),
             paste("fitted", fmt(fitted(fit)))),
           file.path(outdir, "em_rs_extra.ref"))
