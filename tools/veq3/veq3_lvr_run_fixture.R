# Reference values of the latent variable regression of a veq3 run, from the run's own
# tauvc.dat and gamvc.dat: the script makes the raw files of tests/data/veq3/v3_l3slope.csv
# (the layout the end-to-end test writes), builds the MDM file and runs the fit with veq3, reads
# the two files and computes the regression and its delta-method standard errors with
# numDeriv::jacobian.
# Model: P0 = B00 + B01 W2 (B00 random at level 3, B01 fixed), P1 (X, fixed at level 2) = B10
# (random at level 3); B00 = G000 + G001 Z3, B01 = G010, B10 = G100. LVR-BETA:P,O: B00 is the
# predictor, B10 the outcome.
# Run by hand from the repository root after a build:
#   Rscript tools/veq3/veq3_lvr_run_fixture.R   (writes tests/data/veq3/v3_lvr_run.*)
suppressMessages(library(numDeriv))
root <- getwd()
prog <- file.path(root, "build/bin/veq3")
out <- file.path(root, "tests/data/veq3")
d <- read.csv(file.path(out, "v3_l3slope.csv"))
work <- tempfile("lvrrun"); dir.create(work); setwd(work)
first2 <- !duplicated(d$l2); first3 <- !duplicated(d$l3)
writeLines(sprintf("%4d%4d%10.4f%10.4f", d$l3, d$l2, d$y, d$x), "l1.dat")
writeLines(sprintf("%4d%4d%10.4f", d$l3[first2], d$l2[first2], d$w2[first2]), "l2.dat")
writeLines(sprintf("%4d%10.4f", d$l3[first3], d$z3[first3]), "l3.dat")
writeLines(c("#VEQ3 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:l1.dat", "l2fname:l2.dat",
             "l3fname:l3.dat", "numl1var:2", "numl2var:1", "numl3var:1", "l1format:(A4,A4,2F10.4)",
             "l2format:(A4,A4,F10.4)", "l3format:(A4,F10.4)", "l1missing:n", "mdmname:t.mdm",
             "*begin l1vars", "Y", "X", "*end l1vars", "*begin l2vars", "W2", "*end l2vars",
             "*begin l3vars", "Z3", "*end l3vars"), "t.mdmt")
stopifnot(system2(prog, c("-nowait", "-r", "t.mdmt"), stdout = FALSE) == 0)
writeLines(readLines(file.path(root, "tests/data/veq3/v3_lvr_run.veq")), "lvr.veq")
stopifnot(system2(prog, c("-nowait", "t.mdm", "lvr.veq"), stdout = FALSE) == 0)
invisible(file.copy("tauvc.dat", file.path(out, "v3_lvr_run_tauvc.dat"), overwrite = TRUE))
invisible(file.copy("gamvc.dat", file.path(out, "v3_lvr_run_gamvc.dat"), overwrite = TRUE))
# tauvc.dat: tau(pi) (1 x 1), tau(beta) (2 x 2), the inverse information without its sigma2 row
# and column (packed tau(pi), packed tau(beta): 4 x 4), sigma2.
tv <- scan("tauvc.dat", quiet = TRUE)
tb <- matrix(tv[2:5], 2)
info <- matrix(tv[6:21], 4)
# gamvc.dat: the gammas G000 G001 G010 G100, then their covariance matrix.
gv <- scan("gamvc.dat", quiet = TRUE)
gam <- gv[1:4]
vg <- matrix(gv[5:20], 4)
# theta in the order of the combined block (outcome B10 first, then predictor B00): (0,0) =
# tb[2,2], (1,0) = tb[1,2], (1,1) = tb[1,1], at packed places 2, 1, 0 of tau(beta).
vtheta <- info[1 + c(2, 1, 0) + 1, 1 + c(2, 1, 0) + 1]
f <- function(x) {
  too <- x[1]; top <- x[2]; tpp <- x[3]; g <- x[4:7]
  B <- top / tpp
  go <- c(g[4], 0); gp <- c(g[1], g[2])
  c(B, go - B * gp, B * gp)
}
x0 <- c(tb[2, 2], tb[1, 2], tb[1, 1], gam)
J <- jacobian(f, x0)
S <- matrix(0, 7, 7); S[1:3, 1:3] <- vtheta; S[4:7, 4:7] <- vg
se <- sqrt(diag(J %*% S %*% t(J)))
vec <- function(tag, x) paste(tag, paste(trimws(formatC(as.numeric(x), digits = 12, format = "g")), collapse = " "))
setwd(root)
writeLines(c(vec("estimates", f(x0)), vec("se", se), vec("varu", tb[2, 2] - tb[1, 2]^2 / tb[1, 1]),
             vec("original", c(gam[4], 0))),
           file.path(out, "v3_lvr_run.ref"))
unlink(work, recursive = TRUE)
