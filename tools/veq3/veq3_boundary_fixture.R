# Reference values of a three-level linear fit whose level-3 variance is 0 at the maximum and
# whose level-2 variance is small, so that EM creeps towards it: lme4::lmer(REML = FALSE) on
# simulated data (the level-2 effects centred within their level-3 unit, the level-1 errors
# within their level-2 unit).
# Run by hand: Rscript tools/veq3/veq3_boundary_fixture.R  (writes tests/data/veq3/v3_boundary.*)
suppressMessages(library(lme4))
out <- "tests/data/veq3"
set.seed(7); n3 <- 25; z <- rnorm(n3)
d2 <- do.call(rbind, lapply(1:n3, function(k) data.frame(l3 = k, l2 = 1:sample(3:6, 1))))
d2$w <- rnorm(nrow(d2)); r0 <- rnorm(nrow(d2)); r0 <- r0 - ave(r0, d2$l3)
d1 <- do.call(rbind, lapply(1:nrow(d2), function(j) {
  n <- sample(3:8, 1); x <- rnorm(n); e <- rnorm(n, 0, 2); e <- e - mean(e)
  data.frame(l3 = d2$l3[j], l2 = 100 * d2$l3[j] + d2$l2[j],
             y = 10 + 1.5 * x + 2 * d2$w[j] + 1.3 * z[d2$l3[j]] + r0[j] + e, x = x, w2 = d2$w[j], z3 = z[d2$l3[j]])
}))
for (v in c("y", "x", "w2", "z3")) d1[[v]] <- round(d1[[v]], 4)
write.csv(d1, file.path(out, "v3_boundary.csv"), row.names = FALSE)
fit <- lmer(y ~ x + w2 + z3 + (1 | l2) + (1 | l3), data = d1, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", check.conv.singular = "ignore"))
vc <- VarCorr(fit)
vec <- function(tag, x) paste(tag, paste(formatC(as.numeric(x), digits = 12, format = "g"), collapse = " "))
writeLines(c(vec("gamma", fixef(fit)), vec("sigma2", sigma(fit)^2), vec("taupi", vc$l2[1, 1]),
             vec("taubeta", vc$l3[1, 1]), vec("deviance", deviance(fit))),
           file.path(out, "v3_boundary.ref"))
