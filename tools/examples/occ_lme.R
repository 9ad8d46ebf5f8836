# The repeated-measures example of nokt2 (occasions within persons within groups) and its nlme
# fit: lme(y ~ time + W + G, random = list(group = ~ time, person = ~ time), method = "ML"), one
# level-1 variance for every occasion. The data are those of nokt2's own fit fixtures
# (tests/data/nokt2/fit.csv, tools/nokt2/fitfixtures.R) written as fixed-format files with
# character IDs (group G01, person P001) and the indicators O1..O4 of the four occasions.
# Run from the repository root:  Rscript tools/examples/occ_lme.R
# Writes examples/occ_{l1,l2,l3}.dat and tests/data/examples/occ_lme.ref.
suppressPackageStartupMessages(library(nlme))
d <- read.csv("tests/data/nokt2/fit.csv")
d <- d[order(d$group, d$person, d$occ), ]
gid <- sprintf("G%02d", d$group); pid <- sprintf("P%03d", d$person)
ind <- sapply(0:3, function(t) as.numeric(d$occ == t))
writeLines(sprintf("%s%s%10.4f%10.4f%s", gid, pid, d$y, d$time,
                   apply(ind, 1, function(r) paste(sprintf("%4.0f", r), collapse = ""))), "examples/occ_l1.dat")
p <- d[!duplicated(d$person), ]
writeLines(sprintf("G%02dP%03d%10.4f", p$group, p$person, p$W), "examples/occ_l2.dat")
g <- d[!duplicated(d$group), ]
writeLines(sprintf("G%02d%10.4f", g$group, g$G), "examples/occ_l3.dat")

# With its default EM start nlme stops short of the maximum in tau(pi) (by 3e-5); without the EM
# iterations and with tight tolerances it reaches the optimum lme4 finds for the same model.
ctl <- lmeControl(maxIter = 500, msMaxIter = 5000, msMaxEval = 50000, tolerance = 1e-14, msTol = 1e-15,
                  niterEM = 0, rel.tol = 1e-15, returnObject = TRUE)
# nlminb says the tighter tolerances cannot be met ("singular convergence") once it is there.
m <- suppressWarnings(lme(y ~ time + W + G, random = list(group = ~ time, person = ~ time), data = d, method = "ML", control = ctl))
num <- function(x) paste(formatC(x, digits = 10, format = "f"), collapse = " ")
vc3 <- as.matrix(m$modelStruct$reStruct[["group"]]) * m$sigma^2
vc2 <- as.matrix(m$modelStruct$reStruct[["person"]]) * m$sigma^2
fe <- fixef(m)[c("(Intercept)", "G", "W", "time")]
ref <- c(paste("records", nrow(d)),
         paste("gamma", num(fe)),
         paste("se", num(sqrt(diag(vcov(m)))[names(fe)])),
         paste("taupi", num(c(vc2[1, 1], vc2[2, 1], vc2[2, 2]))),
         paste("taubeta", num(c(vc3[1, 1], vc3[2, 1], vc3[2, 2]))),
         paste("sigma2", num(m$sigma^2)),
         paste("deviance", num(-2 * as.numeric(logLik(m)))))
writeLines(ref, "tests/data/examples/occ_lme.ref")
writeLines(ref)
