# Reads the SPSS and Stata residual files of a VEQZUK fit of the rows-and-columns fixture
# (tests/data/veqzuk/rowcol/golden, written by tests/e2e/veqzuk_fit_test.cpp) as the packages
# would and stores haven's view of the records next to them (<file>_<ext>.csv: one line per
# record, values with up to 10 significant digits), which the test compares with lme4's EB
# effects and fitted values. foreign reads each file too and must agree.
# Run from the repository root: Rscript tools/veqzuk/rowcolresid.R
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- "tests/data/veqzuk/rowcol/golden"
fmt <- function(v) {
  if (is.character(v)) return(trimws(v))
  v <- as.numeric(v)
  ifelse(is.na(v), "NA", sprintf("%.10g", v))
}
view <- function(d) do.call(paste, c(lapply(d, fmt), sep = ","))
for (f in c("r1", "r2", "rr", "rc")) {
  h <- as.data.frame(read_sav(file.path(dir, paste0(f, ".sav"))))
  o <- suppressWarnings(read.spss(file.path(dir, paste0(f, ".sav")), to.data.frame = TRUE))
  stopifnot(identical(view(h), view(o)), !anyDuplicated(names(h)))
  cat(f, ".sav:", names(h), "\n")
  writeLines(view(h), file.path(dir, paste0(f, "_sav.csv")))
  h <- as.data.frame(read_dta(file.path(dir, paste0(f, ".dta"))))
  o <- read.dta(file.path(dir, paste0(f, ".dta")))
  stopifnot(identical(view(h), view(o)), !anyDuplicated(names(h)))
  cat(f, ".dta:", names(h), "\n")
  writeLines(view(h), file.path(dir, paste0(f, "_dta.csv")))
}
