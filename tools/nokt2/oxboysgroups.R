# Oxboys (nlme) with occasions 7-9 removed for every third boy (IDs 3, 6, ..., 24), the boys in six
# groups of five (IDs 1-5, 6-10, ..., 26 alone), as raw SPSS files for a NOKT2 build, and the
# maximum-likelihood fits of the models NOKT2 fits to them:
#   level-1 file oxg1.sav: GRP, ID, HEIGHT, AGE and the occasion indicators O1..O9;
#   level-2 file oxg2.sav: GRP, ID, HALF (1 for the first 13 boys); level-3 file oxg3.sav: GRP, Z
#   (the group number mod 2); HALF and Z are there only because a build needs a variable at each
#   level;
#   the model: HEIGHT on AGE, a random intercept per boy and per group;
#   homogeneous:  lme, random intercepts of group and boy, sigma2 I;
#   AUTOREG:      the same with corAR1 over the occasions of a boy;
#   unrestricted: the 9 x 9 covariance of a boy's occasions free and a random group intercept
#                 (lme with corSymm and varIdent does not finish here): nlminb on the Cholesky
#                 factor of Delta (log diagonal) and the log group variance, the gammas profiled
#                 out by generalised least squares over each group's records, each boy with his
#                 own occasions' block of Delta, started from gls on the boys alone, then BFGS,
#                 then Newton on the score as below.
# oxgroups.ref holds "name value" lines; deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt2/oxboysgroups.R   (from the repository root; a few minutes)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt2/"
d <- as.data.frame(Oxboys)
d$id <- as.numeric(as.character(d$Subject)); d$occ <- as.numeric(d$Occasion)
d <- d[order(d$id, d$occ), ]
d <- d[!(d$id %% 3 == 0 & d$occ >= 7), ]
d$grp <- (d$id - 1) %/% 5 + 1
l1 <- data.frame(grp = d$grp, id = d$id, height = d$height, age = d$age)
for (t in 1:9) l1[[sprintf("o%d", t)]] <- as.numeric(d$occ == t)
l2 <- unique(data.frame(grp = d$grp, id = d$id)); l2$half <- as.numeric(l2$id <= 13)
l3 <- data.frame(grp = sort(unique(d$grp))); l3$z <- l3$grp %% 2
write_sav(l1, paste0(D, "oxg1.sav")); write_sav(l2, paste0(D, "oxg2.sav")); write_sav(l3, paste0(D, "oxg3.sav"))

ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, tolerance = 1e-12, msTol = 1e-14)
d$fgrp <- factor(d$grp); d$fid <- factor(d$id)
re <- list(fgrp = ~ 1, fid = ~ 1)
ho <- lme(height ~ age, random = re, data = d, method = "ML", control = ctl)
ar <- lme(height ~ age, random = re, correlation = corAR1(form = ~ occ | fgrp/fid), data = d, method = "ML",
          control = ctl)
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
dev <- function(m) -2 * as.numeric(logLik(m)) - adj
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
put("records", nrow(d))
X <- cbind(1, d$age); y <- d$height; grps <- sort(unique(d$grp))
rows <- lapply(grps, function(g) which(d$grp == g))
# The deviance of the homogeneous and AUTOREG models at log sigma2, log tau(pi), log tau(beta)
# (and atanh rho), the gammas profiled out. Along the ridge where the two intercept variances
# trade, the deviance moves by less than 1e-9 while G000 moves by 3e-6: lme stops short on it,
# so its fits are polished by BFGS on this function.
devs <- function(p) {
  s2 <- exp(p[1]); tp <- exp(p[2]); tb <- exp(p[3]); rho <- if (length(p) > 3) tanh(p[4]) else 0
  A <- 0; b <- 0; Vis <- list(); ld <- 0
  for (j in seq_along(grps)) { k <- rows[[j]]
    V <- tb + outer(d$id[k], d$id[k], "==") * (tp + s2 * rho^abs(outer(d$occ[k], d$occ[k], "-")))
    C <- chol(V); Vi <- chol2inv(C); Vis[[j]] <- Vi; ld <- ld + 2 * sum(log(diag(C)))
    A <- A + t(X[k, ]) %*% Vi %*% X[k, ]; b <- b + t(X[k, ]) %*% Vi %*% y[k] }
  g <- solve(A, b); dv <- ld + nrow(d) * log(6.2831853)
  for (j in seq_along(grps)) { k <- rows[[j]]; e <- y[k] - X[k, ] %*% g; dv <- dv + as.numeric(t(e) %*% Vis[[j]] %*% e) }
  attr(dv, "g") <- as.numeric(g); dv
}
polish <- function(p) {
  o <- optim(p, devs, method = "BFGS", control = list(reltol = 1e-16, maxit = 2000))
  o <- optim(o$par, devs, method = "BFGS", control = list(reltol = 1e-16, maxit = 2000))
  o$par
}
vc <- function(m, row) as.numeric(VarCorr(m)[row, 1])
# On that ridge the deviance is flat to rounding, so the maxima are found as the roots of the
# analytic score (d deviance / d theta = sum over groups of tr(M dV), M = V^-1 - V^-1 e e' V^-1,
# at the profiled gammas) by Newton steps with a numerical Jacobian of the score.
score <- function(th, dVs) {
  A <- 0; b <- 0; Vis <- list()
  for (j in seq_along(grps)) { k <- rows[[j]]; Vi <- chol2inv(chol(dVs(th, j, 0))); Vis[[j]] <- Vi
    A <- A + t(X[k, ]) %*% Vi %*% X[k, ]; b <- b + t(X[k, ]) %*% Vi %*% y[k] }
  g <- solve(A, b); sc <- rep(0, length(th))
  for (j in seq_along(grps)) { k <- rows[[j]]; w <- Vis[[j]] %*% (y[k] - X[k, ] %*% g); M <- Vis[[j]] - w %*% t(w)
    for (q in seq_along(th)) sc[q] <- sc[q] + sum(M * dVs(th, j, q)) }
  attr(sc, "g") <- as.numeric(g); sc
}
newton <- function(th, dVs) {
  for (it in 1:50) {
    s0 <- score(th, dVs); J <- sapply(seq_along(th), function(q) { h <- 1e-6 * max(abs(th[q]), 1e-3)
      e <- replace(rep(0, length(th)), q, h); (score(th + e, dVs) - score(th - e, dVs)) / (2 * h) })
    step <- solve(J, s0); th <- th - step
    if (max(abs(step) / pmax(abs(th), 1e-8)) < 1e-13) break
  }
  th
}
# V of group j (q = 0) or its derivative in parameter q: sigma2, tau(pi), tau(beta)[, rho].
dVstruct <- function(th, j, q) { k <- rows[[j]]; same <- outer(d$id[k], d$id[k], "==")
  lag <- abs(outer(d$occ[k], d$occ[k], "-")); rho <- if (length(th) > 3) th[4] else 0
  switch(q + 1, th[3] + same * (th[2] + th[1] * rho^lag), same * rho^lag, same * 1, matrix(1, length(k), length(k)),
         same * th[1] * ifelse(lag > 0, lag * rho^pmax(lag - 1, 0), 0)) }
ph <- polish(log(c(ho$sigma^2, vc(ho, 4), vc(ho, 2))))
th <- newton(exp(ph), dVstruct); ph <- log(th)
bh <- devs(ph); stopifnot(bh <= dev(ho) + 1e-9)
put("homo.deviance", bh); put("homo.gamma0", attr(bh, "g")[1]); put("homo.gamma1", attr(bh, "g")[2])
put("homo.sigma2", exp(ph[1]))
pa <- polish(c(log(c(ar$sigma^2, vc(ar, 4), vc(ar, 2))), atanh(coef(ar$modelStruct$corStruct, unconstrained = FALSE))))
# The AUTOREG maximum has tau(pi) on its boundary 0 (lme stops at 1e-5): the root of the score
# in sigma2, tau(beta) and rho with tau(pi) = 0.
dVar <- function(th, j, q) dVstruct(c(th[1], 0, th[2], th[3]), j, c(0, 1, 3, 4)[q + 1])
th <- newton(c(exp(pa[c(1, 3)]), tanh(pa[4])), dVar); pa <- c(log(th[1]), -Inf, log(th[2]), atanh(th[3]))
ba <- devs(pa); stopifnot(ba <= dev(ar) + 1e-9)
put("ar.deviance", ba); put("ar.rho", tanh(pa[4])); put("ar.sigma2", exp(pa[1])); put("ar.gamma0", attr(ba, "g")[1]); put("ar.gamma1", attr(ba, "g")[2])
devof <- function(S, tb) {
  A <- 0; b <- 0; Vis <- list(); ld <- 0
  for (j in seq_along(grps)) { k <- rows[[j]]; V <- matrix(tb, length(k), length(k))
    for (i in unique(d$id[k])) { s <- which(d$id[k] == i); o <- d$occ[k][s]; V[s, s] <- V[s, s] + S[o, o] }
    C <- chol(V); Vi <- chol2inv(C); Vis[[j]] <- Vi; ld <- ld + 2 * sum(log(diag(C)))
    A <- A + t(X[k, ]) %*% Vi %*% X[k, ]; b <- b + t(X[k, ]) %*% Vi %*% y[k] }
  g <- solve(A, b); dv <- ld + nrow(d) * log(6.2831853)
  for (j in seq_along(grps)) { k <- rows[[j]]; e <- y[k] - X[k, ] %*% g; dv <- dv + as.numeric(t(e) %*% Vis[[j]] %*% e) }
  attr(dv, "g") <- as.numeric(g); dv
}
un0 <- gls(height ~ age, d, correlation = corSymm(form = ~ occ | id), weights = varIdent(form = ~ 1 | occ),
           method = "ML", control = glsControl(maxIter = 1000, msMaxIter = 5000, opt = "optim"))
S0 <- as.matrix(getVarCov(un0, individual = 1))
L0 <- t(chol(S0)); idx <- lower.tri(L0, diag = TRUE)
dg <- which(row(L0)[idx] == col(L0)[idx])
par0 <- L0[idx]; par0[dg] <- log(par0[dg]); par0 <- c(par0, log(1))
tos <- function(p) { L <- matrix(0, 9, 9); q <- p[1:45]; q[dg] <- exp(q[dg]); L[idx] <- q; L %*% t(L) }
obj <- function(p) devof(tos(p), exp(p[46]))
ctl2 <- list(rel.tol = 1e-15, x.tol = 1e-14, eval.max = 20000, iter.max = 5000)
fit <- nlminb(par0, obj, control = ctl2)
for (r in 1:3) fit <- nlminb(fit$par, obj, control = ctl2)
po <- fit$par
for (r in 1:2) po <- optim(po, obj, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000))$par
stopifnot(obj(po) <= fit$objective + 1e-9)
# Then the root of the score in the elements of Delta (lower triangle) and tau(beta).
lt <- which(lower.tri(diag(9), diag = TRUE), arr.ind = TRUE)
dVunr <- function(th, j, q) { k <- rows[[j]]; same <- outer(d$id[k], d$id[k], "==")
  oa <- outer(d$occ[k], rep(1, length(k))); ob <- t(oa)
  if (q == 0) { S <- matrix(0, 9, 9); S[lt] <- th[1:45]; S <- S + t(S) - diag(diag(S)); return(th[46] + same * S[cbind(c(oa), c(ob))]) }
  if (q == 46) return(matrix(1, length(k), length(k)))
  a <- lt[q, 1]; b <- lt[q, 2]; same * ((oa == a & ob == b) | (oa == b & ob == a)) }
Sp <- tos(po); th <- newton(c(Sp[lt], exp(po[46])), dVunr)
S <- matrix(0, 9, 9); S[lt] <- th[1:45]; S <- S + t(S) - diag(diag(S))
best <- devof(S, th[46]); stopifnot(best <= obj(po) + 1e-9)
fit$par <- c(t(chol(S))[idx], log(th[46])); fit$par[dg] <- log(fit$par[dg])
put("unr.deviance", best); put("unr.gamma0", attr(best, "g")[1]); put("unr.gamma1", attr(best, "g")[2])
put("unr.taubeta", th[46])
writeLines(out, paste0(D, "oxgroups.ref"))
