# Wafer (nlme: the current at 5 voltages at 8 sites on each of 10 wafers) as raw SPSS files for a
# NOKT2 build, and nlme's maximum-likelihood fits of the models NOKT2 fits to them:
#   level-1 file wafer1.sav: WAFER, SITE, CURRENT, VOLT, VOLT2 (= VOLT^2), occasion indicators
#   O1..O5 (the voltages in order); level-2 file wafer2.sav: WAFER, SITE, EDGE (1 for sites 1-4);
#   level-3 file wafer3.sav: WAFER, HALF (1 for wafers 1-5); EDGE and HALF are there only because a
#   build needs a variable at each level;
#   the model: CURRENT on VOLT and VOLT2, a random intercept per site (level 2) and per wafer
#   (level 3);
#   unrestricted: the 5 x 5 covariance of a site's occasions free, a random wafer intercept
#                 (lme with corSymm and varIdent, checked against the closed maximum below);
#   homogeneous:  lme, random intercepts of wafer and site, sigma2 I;
#   AUTOREG:      the same with corAR1 over the occasions of a site;
#   HETL1VAR:     the same with varIdent over the occasions.
# The AUTOREG maximum has the site variance on its boundary 0 (lme stops at 7e-10) and the
# HETL1VAR maximum the level-1 variance of the third occasion (lme stops at about 1e-12 of it).
# wafer.ref holds "name value" lines; deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt2/wafer.R   (from the repository root)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt2/"
d <- as.data.frame(Wafer)
d$wafer <- as.numeric(as.character(d$Wafer)); d$site <- as.numeric(as.character(d$Site))
d$occ <- match(d$voltage, sort(unique(d$voltage)))
d <- d[order(d$wafer, d$site, d$occ), ]
l1 <- data.frame(wafer = d$wafer, site = d$site, current = d$current, volt = d$voltage, volt2 = d$voltage^2)
for (t in 1:5) l1[[sprintf("o%d", t)]] <- as.numeric(d$occ == t)
l2 <- unique(data.frame(wafer = d$wafer, site = d$site)); l2$edge <- as.numeric(l2$site <= 4)
l3 <- data.frame(wafer = 1:10, half = as.numeric(1:10 <= 5))
write_sav(l1, paste0(D, "wafer1.sav")); write_sav(l2, paste0(D, "wafer2.sav")); write_sav(l3, paste0(D, "wafer3.sav"))

ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, tolerance = 1e-12, msTol = 1e-14,
                  returnObject = TRUE)
f <- current ~ voltage + I(voltage^2)
re <- list(Wafer = ~ 1, Site = ~ 1)
ho <- lme(f, random = re, data = d, method = "ML", control = ctl)
ar <- lme(f, random = re, correlation = corAR1(form = ~ occ | Wafer/Site), data = d, method = "ML", control = ctl)
he <- suppressWarnings(lme(f, random = re, weights = varIdent(form = ~ 1 | occ), data = d, method = "ML",
                           control = ctl))
un <- suppressWarnings(lme(f, random = ~ 1 | Wafer, correlation = corSymm(form = ~ occ | Wafer/Site),
                           weights = varIdent(form = ~ 1 | occ), data = d, method = "ML", control = ctl))
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
dev <- function(m) -2 * as.numeric(logLik(m)) - adj
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
# The variances of VarCorr's rows: wafer intercept in row 2, site intercept in row 4.
vc <- function(m, row) as.numeric(VarCorr(m)[row, 1])
# The unrestricted maximum has tau(beta) = 0 (lme stops at 7e-13): there every site is an
# independent draw of the 5 occasions with one free Delta, whose maximum is closed:
# gamma = GLS with the sites' within covariance S, Delta = S + d d' with d the mean residual.
Y <- matrix(d$current, 5); N <- ncol(Y); ybar <- rowMeans(Y)
S <- (Y - ybar) %*% t(Y - ybar) / N
v <- sort(unique(d$voltage)); X0 <- cbind(1, v, v^2)
Si <- solve(S); g <- solve(t(X0) %*% Si %*% X0, t(X0) %*% Si %*% ybar)
dd <- ybar - X0 %*% g; Dl <- S + dd %*% t(dd)
unrdev <- N * as.numeric(determinant(Dl)$modulus) + N * 5 + N * 5 * log(6.2831853)
stopifnot(abs(unrdev - dev(un)) < 1e-5, getVarCov(un)[1, 1] < 1e-9)
put("unr.deviance", unrdev); put("unr.gamma0", g[1]); put("unr.gamma1", g[2]); put("unr.gamma2", g[3])
put("unr.mineigen", min(eigen(Dl)$values))
put("homo.deviance", dev(ho)); put("homo.sigma2", ho$sigma^2)
put("homo.taubeta", vc(ho, 2)); put("homo.taupi", vc(ho, 4))
put("homo.gamma0", fixef(ho)[1]); put("homo.gamma1", fixef(ho)[2]); put("homo.gamma2", fixef(ho)[3])
put("ar.deviance", dev(ar)); put("ar.rho", coef(ar$modelStruct$corStruct, unconstrained = FALSE))
put("ar.sigma2", ar$sigma^2); put("ar.taubeta", vc(ar, 2)); put("ar.taupi", vc(ar, 4))
put("ar.gamma0", fixef(ar)[1]); put("ar.gamma1", fixef(ar)[2]); put("ar.gamma2", fixef(ar)[3])
put("het.deviance", dev(he))
writeLines(out, paste0(D, "wafer.ref"))
