# Oxboys (nlme) with occasions 7-9 removed for every third boy (IDs 3, 6, ..., 24), as raw SPSS
# files for a NOKT build, and nlme's maximum-likelihood fit of NOKT's unrestricted model:
#   level-1 file oxd1.sav: ID, HEIGHT, AGE and the occasion indicators O1..O9;
#   level-2 file oxd2.sav: ID, HALF (1 for the first 13 boys);
#   the model: HEIGHT on AGE, the occasions' covariance free: gls with corSymm and varIdent over
#   the occasions, then polished by nlminb on the Cholesky factor of Delta (log diagonal) with the
#   gammas profiled out by generalised least squares over each boy's own occasions. nlminb stops
#   on a ridge along which the deviance moves by less than 1e-10 while B00 moves by 2e-6; EM for
#   the missing occasions (their conditional means and covariances given a boy's own, the gammas
#   by generalised least squares) then runs from there to its fixed point, a stationary point.
# oxdrop.ref holds "name value" lines; deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt/oxboys_dropout.R   (from the repository root; about a minute)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt/"
d <- as.data.frame(Oxboys)
d$id <- as.numeric(as.character(d$Subject))
d$occ <- as.numeric(d$Occasion)
d <- d[order(d$id, d$occ), ]
d <- d[!(d$id %% 3 == 0 & d$occ >= 7), ]
l1 <- data.frame(id = d$id, height = d$height, age = d$age)
for (t in 1:9) l1[[sprintf("o%d", t)]] <- as.numeric(d$occ == t)
l2 <- data.frame(id = sort(unique(d$id)), half = as.numeric(sort(unique(d$id)) <= 13))
write_sav(l1, paste0(D, "oxd1.sav"))
write_sav(l2, paste0(D, "oxd2.sav"))
# A drop-out whose likelihood has no maximum: only boy 1 is measured at occasion 9, so Delta can
# make occasion 9 given the others a variance that goes to 0 (gls fails on it): oxu1.sav, with
# oxd2.sav as its level-2 file.
u <- as.data.frame(Oxboys); u$id <- as.numeric(as.character(u$Subject)); u$occ <- as.numeric(u$Occasion)
u <- u[order(u$id, u$occ), ]; u <- u[!(u$id > 1 & u$occ == 9), ]
lu <- data.frame(id = u$id, height = u$height, age = u$age)
for (t in 1:9) lu[[sprintf("o%d", t)]] <- as.numeric(u$occ == t)
write_sav(lu, paste0(D, "oxu1.sav"))
stopifnot(inherits(try(gls(height ~ age, u, correlation = corSymm(form = ~ occ | id),
                           weights = varIdent(form = ~ 1 | occ), method = "ML",
                           control = glsControl(maxIter = 1000, msMaxIter = 5000, opt = "optim")), silent = TRUE),
                   "try-error"))

un <- gls(height ~ age, d, correlation = corSymm(form = ~ occ | id), weights = varIdent(form = ~ 1 | occ),
          method = "ML", control = glsControl(maxIter = 1000, msMaxIter = 5000, opt = "optim"))
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
X <- cbind(1, d$age); y <- d$height; ids <- unique(d$id)
rows <- lapply(ids, function(i) which(d$id == i)); occs <- lapply(rows, function(k) d$occ[k])
devof <- function(S) {
  A <- 0; b <- 0; Sis <- list(); ld <- 0
  for (j in seq_along(ids)) { k <- rows[[j]]; o <- occs[[j]]; C <- chol(S[o, o]); Si <- chol2inv(C)
    Sis[[j]] <- Si; ld <- ld + 2 * sum(log(diag(C)))
    A <- A + t(X[k, ]) %*% Si %*% X[k, ]; b <- b + t(X[k, ]) %*% Si %*% y[k] }
  g <- solve(A, b); dv <- ld + nrow(d) * log(6.2831853)
  for (j in seq_along(ids)) { k <- rows[[j]]; e <- y[k] - X[k, ] %*% g; dv <- dv + as.numeric(t(e) %*% Sis[[j]] %*% e) }
  attr(dv, "g") <- as.numeric(g); dv
}
# Boy 1 has all nine occasions: his marginal covariance is the whole Delta.
S0 <- as.matrix(getVarCov(un, individual = 1))
L0 <- t(chol(S0)); idx <- lower.tri(L0, diag = TRUE)
dg <- which(row(L0)[idx] == col(L0)[idx])
par0 <- L0[idx]; par0[dg] <- log(par0[dg])
tos <- function(p) { L <- matrix(0, 9, 9); p[dg] <- exp(p[dg]); L[idx] <- p; L %*% t(L) }
fit <- nlminb(par0, function(p) devof(tos(p)), control = list(rel.tol = 1e-15, x.tol = 1e-12, eval.max = 20000,
                                                               iter.max = 5000))
polished <- devof(tos(fit$par))
stopifnot(polished <= -2 * as.numeric(logLik(un)) - adj + 1e-9)
S <- tos(fit$par)
for (it in 1:5000) {
  best <- devof(S); g <- attr(best, "g"); acc <- matrix(0, 9, 9)
  for (j in seq_along(ids)) { k <- rows[[j]]; o <- occs[[j]]; m <- setdiff(1:9, o)
    r <- rep(0, 9); r[o] <- y[k] - X[k, ] %*% g; C <- matrix(0, 9, 9)
    if (length(m)) { B <- S[m, o] %*% solve(S[o, o]); r[m] <- B %*% r[o]; C[m, m] <- S[m, m] - B %*% S[o, m] }
    acc <- acc + r %*% t(r) + C }
  Sn <- acc / length(ids); done <- max(abs(Sn - S)) < 1e-11; S <- Sn
  if (done) break
}
best <- devof(S)
stopifnot(abs(best - polished) < 1e-8)
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
put("records", nrow(d)); put("gls.deviance", -2 * as.numeric(logLik(un)) - adj)
put("nlminb.deviance", polished); put("unr.deviance", best); put("unr.gamma0", attr(best, "g")[1]); put("unr.gamma1", attr(best, "g")[2])
for (t in 1:9) put(sprintf("unr.delta.%d", t), S[t, t])
writeLines(out, paste0(D, "oxdrop.ref"))
