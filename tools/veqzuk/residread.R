# Reads the SPSS and Stata residual-file goldens of VEQZUK (tests/data/veqzuk/golden/resid,
# written by veqzuk/tests/residfiles_test.cpp) back as the packages would and stores R's view of
# the records next to them (<case>_<file>.csv: one line per record, values with up to 10
# significant digits), which the test compares with the values worked out by hand. haven reads
# each file; foreign reads it too and must agree; the column names must be unique.
# Run from the repository root:  Rscript tools/veqzuk/residread.R > tools/veqzuk/residread.log 2>&1
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- "tests/data/veqzuk/golden/resid"
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-70s %s\n", what, if (isTRUE(ok)) "ok" else "FAILED"))
  if (!isTRUE(ok)) failures <<- failures + 1
}
fmt <- function(v) {
  if (is.character(v)) return(trimws(v))
  v <- as.numeric(v)
  ifelse(is.na(v), "NA", sprintf("%.10g", v))
}
view <- function(d) do.call(paste, c(lapply(d, fmt), sep = ","))
for (f in c("r1", "r2", "rr", "rc")) {
  sav <- file.path(dir, paste0("spss_num_", f, ".sav"))
  h <- as.data.frame(read_sav(sav))
  o <- suppressWarnings(read.spss(sav, to.data.frame = TRUE))
  cat(sav, ":", names(h), "\n")
  check(!anyDuplicated(names(h)), paste(sav, "names unique"))
  check(identical(view(h), view(o)), paste(sav, "haven = foreign"))
  writeLines(view(h), file.path(dir, paste0("spss_num_", f, ".csv")))
  dta <- file.path(dir, paste0("stata_num_", f, ".dta"))
  h <- as.data.frame(read_dta(dta))
  o <- read.dta(dta)
  cat(dta, ":", names(h), "\n")
  check(!anyDuplicated(names(h)), paste(dta, "names unique"))
  check(identical(view(h), view(o)), paste(dta, "haven = foreign"))
  writeLines(view(h), file.path(dir, paste0("stata_num_", f, ".csv")))
}
if (failures > 0) stop(failures, " checks failed")
