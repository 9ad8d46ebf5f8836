# Orthodont (nlme) with 16 of its 108 records deleted at random (seed 11), as raw SPSS files for a
# NOKT build, and nlme's maximum-likelihood fits of the three models NOKT fits to them:
#   level-1 file orth1.sav: ID, DISTANCE, AGE and the occasion indicators O1..O4 (ages 8..14);
#   level-2 file orth2.sav: ID, MALE;
#   the model: DISTANCE on AGE with a random intercept and a random AGE slope per person;
#   unrestricted: the occasions' covariance free (gls, corSymm with varIdent over the occasions);
#   homogeneous:  lme, random ~ AGE | ID, sigma2 I;
#   AUTOREG:      lme, random ~ AGE | ID, corAR1 over the occasion numbers (gaps kept).
# orthar1.ref holds "name value" lines; deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt/orthodont_ar1.R   (from the repository root)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt/"
data(Orthodont)
d <- as.data.frame(Orthodont)
d$id <- as.numeric(factor(as.character(d$Subject), levels = unique(as.character(d$Subject))))
d <- d[order(d$id, d$age), ]
d$occ <- (d$age - 8) / 2 + 1
set.seed(11)
d <- d[-sample(nrow(d), 16), ]
l1 <- data.frame(id = d$id, distance = d$distance, age = d$age)
for (t in 1:4) l1[[sprintf("o%d", t)]] <- as.numeric(d$occ == t)
l2 <- unique(data.frame(id = d$id, male = as.numeric(d$Sex == "Male")))
write_sav(l1, paste0(D, "orth1.sav"))
write_sav(l2, paste0(D, "orth2.sav"))

ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-10, msTol = 1e-12)
un <- gls(distance ~ age, d, correlation = corSymm(form = ~ occ | id), weights = varIdent(form = ~ 1 | occ),
          method = "ML", control = glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-10, msTol = 1e-12))
ho <- lme(distance ~ age, random = ~ age | id, data = d, method = "ML", control = ctl)
ar <- lme(distance ~ age, random = ~ age | id, correlation = corAR1(form = ~ occ | id), data = d, method = "ML",
          control = ctl)
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
dev <- function(m) -2 * as.numeric(logLik(m)) - adj
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
put("records", nrow(d)); put("persons", nrow(l2))
put("unr.deviance", dev(un)); put("homo.deviance", dev(ho)); put("ar.deviance", dev(ar))
put("ar.rho", coef(ar$modelStruct$corStruct, unconstrained = FALSE))
put("ar.sigma2", ar$sigma^2)
tau <- as.matrix(getVarCov(ar))
put("ar.tau00", tau[1, 1]); put("ar.tau11", tau[2, 2]); put("ar.tau10", tau[2, 1])
put("ar.gamma0", fixef(ar)[1]); put("ar.gamma1", fixef(ar)[2])
writeLines(out, paste0(D, "orthar1.ref"))
