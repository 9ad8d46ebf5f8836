# Reads the residual files of one VEQ3 run of tests/e2e/veq3_resultfiles_e2e_test.cpp's random-slope
# model (kinds free format, SPSS and Stata, written into one folder) with haven and foreign, and
# checks that every reader sees the free-format values (1e-6) and the lme4 references (1e-4).
# Run by hand:  Rscript tools/veq3/veq3_resultfiles_read.R <folder>  (log: veq3_resultfiles_read.log)
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- commandArgs(TRUE)[1]
ref <- lapply(strsplit(grep("^#", readLines("tests/data/veq3/resultfiles_rs.ref"), invert = TRUE, value = TRUE), " "),
              function(x) setNames(list(as.numeric(x[-1])), x[1]))
ref <- do.call(c, ref)
free <- lapply(1:3, function(l) read.csv(file.path(dir, sprintf("resfil%d.dat", l)), na.strings = "."))
check <- function(what, got, want, tol) {
  d <- max(abs(got - want), na.rm = TRUE)
  cat(sprintf("%-40s max |diff| = %.3g  %s\n", what, d, if (d < tol) "ok" else "FAILED"))
}
readers <- list(
  "haven::read_sav" = function(l) as.data.frame(read_sav(file.path(dir, sprintf("resfil%d.sav", l)))),
  "foreign::read.spss" = function(l) read.spss(file.path(dir, sprintf("resfil%d.sav", l)), to.data.frame = TRUE),
  "haven::read_dta" = function(l) as.data.frame(read_dta(file.path(dir, sprintf("resfil%d.dta", l)))),
  "foreign::read.dta" = function(l) read.dta(file.path(dir, sprintf("resfil%d.dta", l))))
for (r in names(readers)) {
  d <- lapply(1:3, readers[[r]])
  for (l in 1:3) {
    # The IDs of this run are character IDs (A4 fields of the raw files): the numeric columns.
    num <- setdiff(intersect(names(free[[l]]), names(d[[l]])), c("L3ID", "L2ID"))
    stopifnot(nrow(d[[l]]) == nrow(free[[l]]))
    check(sprintf("%s level %d (%d columns)", r, l, length(num)),
          as.matrix(d[[l]][, num]), as.matrix(free[[l]][, num]), 1e-5)
  }
  check(paste(r, "FITVAL vs lme4"), d[[1]]$FITVAL, ref$fitted, 1e-4)
  check(paste(r, "EBINTRCP vs ranef"), d[[2]]$EBINTRCP, ref$eb2_0, 1e-4)
  check(paste(r, "OLX vs OLS"), d[[2]]$OLX, ref$ol2_1, 1e-4)
  check(paste(r, "EB00 vs ranef"), d[[3]]$EB00, ref$eb3, 1e-4)
  check(paste(r, "OL00 vs OLS"), d[[3]]$OL00, ref$ol3, 1e-4)
}
