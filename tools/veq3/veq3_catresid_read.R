# Reads the residual files of one VEQ3 multinomial run (tests/e2e/veq3_catextras_e2e_test.cpp's
# MULTINOMIAL,4 model with RESFIL1:Y/X/W2/Z3, RESFIL2:Y/W2/Z3, RESFIL3:Y/Z3, written once in
# free format, once as SPSS and once as Stata files into one folder) with haven and foreign: the
# column names each reader sees, and every value against the free-format file (1e-5, column by
# column in record order; the IDs are character IDs).
# Run by hand:  Rscript tools/veq3/veq3_catresid_read.R <folder>  (log: veq3_catresid_read.log)
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- commandArgs(TRUE)[1]
free <- lapply(1:3, function(l) read.csv(file.path(dir, sprintf("resfil%d.dat", l)), na.strings = "."))
readers <- list(
  "haven::read_sav" = function(l) as.data.frame(read_sav(file.path(dir, sprintf("resfil%d.sav", l)))),
  "foreign::read.spss" = function(l) suppressWarnings(read.spss(file.path(dir, sprintf("resfil%d.sav", l)), to.data.frame = TRUE)),
  "haven::read_dta" = function(l) as.data.frame(read_dta(file.path(dir, sprintf("resfil%d.dta", l)))),
  "foreign::read.dta" = function(l) read.dta(file.path(dir, sprintf("resfil%d.dta", l))))
ok <- TRUE
for (r in names(readers)) {
  for (l in 1:3) {
    d <- readers[[r]](l)
    f <- free[[l]]
    nid <- if (l < 3) 2 else 1
    cat(sprintf("%s level %d: %d records, columns %s\n", r, l, nrow(d), paste(names(d), collapse = ",")))
    same <- nrow(d) == nrow(f) && ncol(d) == ncol(f)
    # The character IDs hold digits: compared as numbers.
    ids <- same && all(sapply(1:nid, function(i) all(as.numeric(trimws(as.character(d[[i]]))) == f[[i]])))
    diff <- if (same) max(abs(as.matrix(d[, -(1:nid)]) - as.matrix(f[, -(1:nid)]))) else Inf
    good <- same && ids && diff < 1e-5
    ok <- ok && good
    cat(sprintf("  against free format: IDs %s, max |diff| = %.3g  %s\n", if (ids) "equal" else "DIFFER", diff,
                if (good) "ok" else "FAILED"))
  }
}
cat(if (ok) "all ok\n" else "FAILURES\n")
