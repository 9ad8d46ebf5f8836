# Oxboys (nlme: 26 boys measured at 9 occasions) as raw SPSS files for a NOKT build, and nlme's
# maximum-likelihood fits of the models NOKT fits to them:
#   level-1 file ox1.sav: ID, HEIGHT, AGE and the occasion indicators O1..O9;
#   level-2 file ox2.sav: ID, HALF (1 for the first 13 boys; only there because a build needs a
#   level-2 variable);
#   the model: HEIGHT on AGE with a random intercept per boy;
#   unrestricted: the occasions' covariance free (gls, corSymm with varIdent over the occasions);
#   homogeneous:  lme, random ~ 1 | ID, sigma2 I;
#   HETL1VAR:     lme, random ~ 1 | ID, varIdent over the occasions;
#   AUTOREG:      gls with corAR1 over the occasions: the random intercept's variance has its
#                 maximum on the boundary 0 (lme with the random intercept stops at 2.7e-5, at the
#                 same deviance), so the AR(1) fit without it is the maximum.
# oxboys.ref holds "name value" lines; deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt/oxboys.R   (from the repository root)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt/"
d <- as.data.frame(Oxboys)
d$id <- as.numeric(as.character(d$Subject))
d$occ <- as.numeric(d$Occasion)
d <- d[order(d$id, d$occ), ]
l1 <- data.frame(id = d$id, height = d$height, age = d$age)
for (t in 1:9) l1[[sprintf("o%d", t)]] <- as.numeric(d$occ == t)
l2 <- data.frame(id = sort(unique(d$id)), half = as.numeric(sort(unique(d$id)) <= 13))
write_sav(l1, paste0(D, "ox1.sav"))
write_sav(l2, paste0(D, "ox2.sav"))

ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, tolerance = 1e-12, msTol = 1e-14)
gctl <- glsControl(maxIter = 1000, msMaxIter = 1000, tolerance = 1e-12, msTol = 1e-14)
# Complete data: the unrestricted maximum by iterating generalised least squares and the
# residuals' cross-product matrix (each step raises the likelihood) to a fixed point.
unr <- local({
  X <- cbind(1, d$age); y <- d$height; N <- length(unique(d$id)); T <- 9
  S <- diag(T); g <- c(0, 0)
  for (it in 1:5000) {
    Si <- solve(S); A <- matrix(0, 2, 2); b <- c(0, 0)
    for (j in 0:(N - 1)) { k <- j * T + 1:T; A <- A + t(X[k, ]) %*% Si %*% X[k, ]; b <- b + t(X[k, ]) %*% Si %*% y[k] }
    gn <- solve(A, b); R <- matrix(y - X %*% gn, T); Sn <- R %*% t(R) / N
    done <- max(abs(Sn - S)) < 1e-13 && max(abs(gn - g)) < 1e-13
    S <- Sn; g <- gn
    if (done) break
  }
  ll <- 0; Si <- solve(S)
  for (j in 0:(N - 1)) { k <- j * T + 1:T; e <- y[k] - X[k, ] %*% g
    ll <- ll - 0.5 * (T * log(6.2831853) + determinant(S)$modulus + t(e) %*% Si %*% e) }
  list(dev = -2 * as.numeric(ll), gamma = as.numeric(g))
})
ho <- lme(height ~ age, random = ~ 1 | id, data = d, method = "ML", control = ctl)
he <- lme(height ~ age, random = ~ 1 | id, weights = varIdent(form = ~ 1 | occ), data = d, method = "ML",
          control = ctl)
ar <- gls(height ~ age, d, correlation = corAR1(form = ~ occ | id), method = "ML", control = gctl)
arl <- lme(height ~ age, random = ~ 1 | id, correlation = corAR1(form = ~ occ | id), data = d, method = "ML",
           control = ctl)
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
dev <- function(m) -2 * as.numeric(logLik(m)) - adj
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
put("unr.deviance", unr$dev); put("unr.gamma0", unr$gamma[1]); put("unr.gamma1", unr$gamma[2])
put("homo.deviance", dev(ho)); put("homo.sigma2", ho$sigma^2); put("homo.tau", as.matrix(getVarCov(ho))[1, 1])
put("homo.gamma0", fixef(ho)[1]); put("homo.gamma1", fixef(ho)[2])
s <- he$sigma * c(1, coef(he$modelStruct$varStruct, unconstrained = FALSE))
lv <- levels(factor(d$occ)); ord <- attr(he$modelStruct$varStruct, "groupNames")
s <- s[match(lv, ord)]
# lme stops about 1e-5 short in tau: its fit is polished by nlminb on the log variances, the
# gammas profiled out by generalised least squares (complete data: one 9 x 9 Delta for all).
X <- cbind(1, d$age); y <- d$height; N <- 26; T <- 9
devof <- function(S) {
  Si <- solve(S); A <- 0; b <- 0
  for (j in 0:(N - 1)) { k <- j * T + 1:T; A <- A + t(X[k, ]) %*% Si %*% X[k, ]; b <- b + t(X[k, ]) %*% Si %*% y[k] }
  g <- solve(A, b); ll <- 0
  for (j in 0:(N - 1)) { k <- j * T + 1:T; e <- y[k] - X[k, ] %*% g
    ll <- ll + as.numeric(determinant(S)$modulus) + as.numeric(t(e) %*% Si %*% e) }
  ll + N * T * log(6.2831853)
}
hp <- nlminb(log(c(as.matrix(getVarCov(he))[1, 1], s^2)), function(p) devof(exp(p[1]) + diag(exp(p[2:10]))),
             control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))
put("het.deviance", hp$objective)
for (t in 1:9) put(sprintf("het.sigma2.%d", t), exp(hp$par[t + 1]))
put("het.tau", exp(hp$par[1]))
put("ar.deviance", dev(ar)); put("ar.lme.deviance", dev(arl)); put("ar.lme.sigma2", arl$sigma^2)
put("ar.lme.tau", as.matrix(getVarCov(arl))[1, 1])
put("ar.rho", coef(ar$modelStruct$corStruct, unconstrained = FALSE)); put("ar.sigma2", ar$sigma^2)
put("ar.gamma0", coef(ar)[1]); put("ar.gamma1", coef(ar)[2])
writeLines(out, paste0(D, "oxboys.ref"))
