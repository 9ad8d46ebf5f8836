# Wafer (nlme) with the two highest voltages removed at every third site (numbered across the
# wafers), as raw SPSS files for a NOKT2 build, and nlme's maximum-likelihood fits of the models
# NOKT2 fits to them:
#   level-1 file waferd1.sav: WAFER, SITE, CURRENT, VOLT, VOLT2 (= VOLT^2), SVOLT (VOLT plus a
#   hundredth of the site number: not the same for every site at an occasion), the occasion
#   indicators O1..O5; level-2 file waferd2.sav: WAFER, SITE, EDGE (1 for sites 1-4); level-3 file
#   waferd3.sav: WAFER, HALF (1 for wafers 1-5);
#   the model: CURRENT on VOLT and VOLT2, a random intercept per site and per wafer;
#   homogeneous: lme, random intercepts of wafer and site, sigma2 I;
#   AUTOREG:     the same with corAR1 over the occasions of a site.
# waferdrop.ref holds "name value" lines; deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt2/waferdropout.R   (from the repository root)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt2/"
d <- as.data.frame(Wafer)
d$wafer <- as.numeric(as.character(d$Wafer)); d$site <- as.numeric(as.character(d$Site))
d$occ <- match(d$voltage, sort(unique(d$voltage)))
d <- d[order(d$wafer, d$site, d$occ), ]
d <- d[!(((d$wafer - 1) * 8 + d$site) %% 3 == 0 & d$occ >= 4), ]
l1 <- data.frame(wafer = d$wafer, site = d$site, current = d$current, volt = d$voltage, volt2 = d$voltage^2,
                 svolt = d$voltage + d$site / 100)
for (t in 1:5) l1[[sprintf("o%d", t)]] <- as.numeric(d$occ == t)
l2 <- unique(data.frame(wafer = d$wafer, site = d$site)); l2$edge <- as.numeric(l2$site <= 4)
l3 <- data.frame(wafer = 1:10, half = as.numeric(1:10 <= 5))
write_sav(l1, paste0(D, "waferd1.sav")); write_sav(l2, paste0(D, "waferd2.sav")); write_sav(l3, paste0(D, "waferd3.sav"))

ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, tolerance = 1e-12, msTol = 1e-14)
f <- current ~ voltage + I(voltage^2)
re <- list(Wafer = ~ 1, Site = ~ 1)
ho <- lme(f, random = re, data = d, method = "ML", control = ctl)
ar <- lme(f, random = re, correlation = corAR1(form = ~ occ | Wafer/Site), data = d, method = "ML", control = ctl)
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
dev <- function(m) -2 * as.numeric(logLik(m)) - adj
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
vc <- function(m, row) as.numeric(VarCorr(m)[row, 1])
put("records", nrow(d))
put("homo.deviance", dev(ho)); put("homo.sigma2", ho$sigma^2)
put("homo.taubeta", vc(ho, 2)); put("homo.taupi", vc(ho, 4))
put("homo.gamma0", fixef(ho)[1]); put("homo.gamma1", fixef(ho)[2]); put("homo.gamma2", fixef(ho)[3])
put("ar.deviance", dev(ar)); put("ar.rho", coef(ar$modelStruct$corStruct, unconstrained = FALSE))
put("ar.sigma2", ar$sigma^2); put("ar.taubeta", vc(ar, 2)); put("ar.taupi", vc(ar, 4))
put("ar.gamma0", fixef(ar)[1]); put("ar.gamma1", fixef(ar)[2]); put("ar.gamma2", fixef(ar)[3])
writeLines(out, paste0(D, "waferdrop.ref"))
