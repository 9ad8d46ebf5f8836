# The standard errors of veq2's EM-Laplace stage on a Bernoulli random-intercept model (about
# 1700 records in 60 units, like a survey of women in districts: USE ~ AGE + URBAN), evaluated
# independently: the units' Laplace log-likelihoods with the sixth-order correction factor of
# the expansion, their scores by numDeriv at the stage's final estimates, and the inverse of the
# sum of the scores' cross-products (the empirical information). lme4's glmer (Laplace) gives
# the Hessian-based values beside them. Run from the repository root:
#   Rscript tools/veq2/emlaplace_se_fixture.R
# Writes tests/data/veq2/eml_ri.csv (g,y,age,urban) and tests/data/veq2/eml_ri.ref.
suppressPackageStartupMessages({ library(lme4); library(numDeriv) })
set.seed(20261219)
J <- 60
nj <- pmax(2, round(rlnorm(J, log(25), 0.7)))
g <- rep(1:J, nj); N <- length(g)
age <- round(rnorm(N, 0, 9), 2)
urban <- rbinom(N, 1, plogis(-0.8 + 0.8 * rnorm(J)[g]))
u <- rnorm(J, sd = 0.45)
y <- rbinom(N, 1, plogis(-0.7 - 0.005 * age + 0.7 * urban + u[g]))
d <- data.frame(g = g, y = y, age = age, urban = urban)
write.csv(d, "tests/data/veq2/eml_ri.csv", row.names = FALSE)
fit <- glmer(y ~ age + urban + (1 | g), data = d, family = binomial, nAGQ = 1,
             control = glmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-10)))

# veq2's EM-Laplace estimates of these data (gamvceml.dat and tauvcl.dat of LAPLACE:Y,500).
point <- c(-0.6163616, -0.0018864, 0.6425347, 0.1505025)
X <- cbind(1, d$age, d$urban)
units <- split(seq_len(N), d$g)
unitll <- function(th, idx) {
  gam <- th[1:3]; tau <- th[4]
  yy <- d$y[idx]; off <- drop(X[idx, , drop = FALSE] %*% gam)
  m <- 0
  for (it in 1:100) {
    mu <- plogis(off + m); C <- sum(mu * (1 - mu)) + 1 / tau
    step <- (sum(yy - mu) - m / tau) / C; m <- m + step
    if (abs(step) < 1e-13) break
  }
  eta <- off + m; mu <- plogis(eta); b2 <- mu * (1 - mu); C <- sum(b2) + 1 / tau
  b3 <- b2 * (1 - 2 * mu); b4 <- b2 * (1 - 6 * b2); b6 <- b4 * (1 - 12 * b2) - 12 * b3^2
  a <- 1 + (5 / 24) * sum(b3)^2 / C^3 - (1 / 8) * sum(b4) / C^2 - (1 / 48) * sum(b6) / C^3
  sum(yy * eta - log1p(exp(eta))) - m^2 / (2 * tau) - 0.5 * log(tau) - 0.5 * log(C) + log(a)
}
S <- t(sapply(units, function(idx) grad(function(th) unitll(th, idx), point)))
opg <- sqrt(diag(solve(crossprod(S))))
H <- hessian(function(th) sum(sapply(units, function(idx) unitll(th, idx))), point)
hes <- sqrt(diag(solve(-H)))
f <- function(v) paste(sprintf("%.10g", v), collapse = " ")
writeLines(c(paste("point", f(point)),
             paste("opg_se", f(opg)),
             paste("hessian_se", f(hes)),
             paste("glmer_gamma", f(fixef(fit))),
             paste("glmer_se", f(sqrt(diag(as.matrix(vcov(fit)))))),
             paste("glmer_tau", f(VarCorr(fit)$g[1]))),
           "tests/data/veq2/eml_ri.ref")
