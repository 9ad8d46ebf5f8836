# The log-linear level-1 variance model on the Orthodont fixture with its 16 deleted records
# (tests/data/nokt/orth1.sav, orth2.sav; made by tools/nokt/orthodont_ar1.R): DISTANCE on AGE with
# a random intercept and AGE slope per person, log sigma2_t = alpha0 + alpha1 AGE_t. nlme's ML fit:
# lme with varExp(form = ~ age), whose variance is sigma2 exp(2 t age): alpha0 = log sigma2,
# alpha1 = 2 t. orthloglin.ref holds "name value" lines; the deviance uses 2 pi = 6.2831853.
#   Rscript tools/nokt/orthodont_loglin.R   (from the repository root)
suppressMessages({library(nlme); library(haven)})
D <- "tests/data/nokt/"
l1 <- as.data.frame(read_sav(paste0(D, "orth1.sav")))
d <- data.frame(id = l1$id, distance = l1$distance, age = l1$age)
ctl <- lmeControl(maxIter = 1000, msMaxIter = 1000, msMaxEval = 5000, tolerance = 1e-12, msTol = 1e-14)
m <- lme(distance ~ age, random = ~ age | id, weights = varExp(form = ~ age), data = d, method = "ML", control = ctl)
adj <- nrow(d) * (log(2 * pi) - log(6.2831853))
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.10g", name, v))
put("loglin.deviance", -2 * as.numeric(logLik(m)) - adj)
put("loglin.alpha0", log(m$sigma^2))
put("loglin.alpha1", 2 * coef(m$modelStruct$varStruct, unconstrained = FALSE))
put("loglin.gamma0", fixef(m)[1]); put("loglin.gamma1", fixef(m)[2])
writeLines(out, paste0(D, "orthloglin.ref"))
