# PQL oracle of a non-linear veqzuk fit with one column, where the model is nested (units in
# rows) and MASS::glmmPQL fits it: Bernoulli records of 40 units in 8 rows, random unit and row
# intercepts. glmmPQL stops when the linear predictor changes by less than 1e-6 of its size,
# which leaves its estimates up to 1e-4 from the fixed point of its iteration; the same iteration
# (lme on the working data of the last fit, ML) is carried on here until no estimate moves by
# 1e-9 (the precision of lme's own optimum). Writes tests/data/veqzuk/pql_nest.dat (unit row col
# y x w) and pql_nest.ref (gammas, their standard errors, sigma2, the unit and row variances).
# Run from the repository root: Rscript tools/veqzuk/pqlnested.R
suppressPackageStartupMessages({library(MASS); library(nlme)})
set.seed(8)
nr <- 8; nu <- 40
urow <- rep(0:(nr - 1), length.out = nu)
uw <- round(rnorm(nu), 3)
u <- rnorm(nu, 0, 0.8); b <- rnorm(nr, 0, 0.7)
d <- do.call(rbind, lapply(seq_len(nu), function(j) {
  n <- sample(4:8, 1)
  x <- round(rnorm(n), 3)
  eta <- -0.3 + 0.5 * x + 0.4 * uw[j] + u[j] + b[urow[j] + 1]
  data.frame(unit = j, row = urow[j], col = 0, y = rbinom(n, 1, plogis(eta)), x = x, w = uw[j])
}))
ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14, niterEM = 100,
                  returnObject = TRUE)
fit <- glmmPQL(y ~ w + x, random = ~ 1 | row/unit, family = binomial, data = d, niter = 500, control = ctl,
               verbose = FALSE)
est <- function(f) {
  vc <- as.numeric(VarCorr(f)[c(2, 4), 1])
  c(fixef(f), sqrt(diag(vcov(f))), f$sigma^2, vc[2], vc[1])
}
glmm <- est(fit)
for (k in 1:200) {
  eta <- fitted(fit); mu <- plogis(eta); v <- mu * (1 - mu)
  d$zz <- eta + (d$y - mu) / v; d$iw <- 1 / v
  fit <- lme(zz ~ w + x, random = ~ 1 | row/unit, data = d, weights = varFixed(~ iw), method = "ML", control = ctl)
  now <- est(fit)
  done <- max(abs(now - glmm)) < 1e-9
  glmm <- now
  if (done) break
}
stopifnot(done)
d$zz <- NULL; d$iw <- NULL
write.table(d, "tests/data/veqzuk/pql_nest.dat", row.names = FALSE, col.names = FALSE)
writeLines(sprintf("%s %.10g", c("g0", "g1", "g2", "se0", "se1", "se2", "sigma2", "tau", "omega"), glmm),
           "tests/data/veqzuk/pql_nest.ref")
