# The repeated-measures example of nokt (occasions within persons) and its nlme fit:
# lme(y ~ w + time + x, random = ~ time | person, method = "ML"), one level-1 variance at every
# occasion. The data are those of nokt's own fit fixtures (tests/data/nokt/fit.csv,
# tools/nokt/fitfixtures.R) written as fixed-format files with character IDs (P001) and the
# indicators O1..O4 of the four occasions. Run from the repository root:
#   Rscript tools/examples/pers_lme.R
# Writes examples/pers_{l1,l2}.dat and tests/data/examples/pers_lme.ref.
suppressPackageStartupMessages(library(nlme))
d <- read.csv("tests/data/nokt/fit.csv")
d <- d[order(d$person, d$occ), ]
ind <- sapply(0:3, function(t) as.numeric(d$occ == t))
writeLines(sprintf("P%03d%10.4f%10.4f%10.4f%s", d$person, d$y, d$time, d$x,
                   apply(ind, 1, function(r) paste(sprintf("%4.0f", r), collapse = ""))), "examples/pers_l1.dat")
p <- d[!duplicated(d$person), ]
writeLines(sprintf("P%03d%10.4f", p$person, p$w), "examples/pers_l2.dat")

# Without the EM start and with tight tolerances nlme reaches the maximum; nlminb then says the
# tolerances cannot be met ("singular convergence").
ctl <- lmeControl(maxIter = 500, msMaxIter = 5000, msMaxEval = 50000, tolerance = 1e-14, msTol = 1e-15,
                  niterEM = 0, rel.tol = 1e-15, returnObject = TRUE)
m <- suppressWarnings(lme(y ~ w + time + x, random = ~ time | person, data = d, method = "ML", control = ctl))
num <- function(x) paste(formatC(x, digits = 10, format = "f"), collapse = " ")
vc <- as.matrix(m$modelStruct$reStruct[["person"]]) * m$sigma^2
fe <- fixef(m)[c("(Intercept)", "w", "time", "x")]
ref <- c(paste("records", nrow(d)),
         paste("gamma", num(fe)),
         paste("se", num(sqrt(diag(vcov(m)))[names(fe)])),
         paste("tau", num(c(vc[1, 1], vc[2, 1], vc[2, 2]))),
         paste("sigma2", num(m$sigma^2)),
         paste("deviance", num(-2 * as.numeric(logLik(m)))))
writeLines(ref, "tests/data/examples/pers_lme.ref")
writeLines(ref)
