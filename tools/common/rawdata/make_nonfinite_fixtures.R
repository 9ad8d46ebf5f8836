# Raw files whose values are not finite numbers, written by haven (SPSS and Stata), for the
# refusal tests of the MDM build. Run from the repository root:
#   Rscript tools/common/rawdata/make_nonfinite_fixtures.R
# The level-1 files are mdm1's records with the first math score replaced; the level-2 file is mdm2
# with one enrol value replaced.
suppressPackageStartupMessages(library(haven))
out <- "tests/data/common/rawdata"
l1 <- read.csv(file.path(out, "mdm1.csv"), stringsAsFactors = FALSE)
l2 <- read.csv(file.path(out, "mdm2.csv"), stringsAsFactors = FALSE)
for (v in list(list("nan", NaN), list("inf", Inf))) {
  a <- l1
  a$math[1] <- v[[2]]
  write_sav(a, file.path(out, sprintf("mdm1_%s.sav", v[[1]])), compress = "none")
  write_dta(a, file.path(out, sprintf("mdm1_%s.dta", v[[1]])), version = 8)
  b <- l2
  b$enrol[3] <- v[[2]]
  write_sav(b, file.path(out, sprintf("mdm2_%s.sav", v[[1]])), compress = "none")
  write_dta(b, file.path(out, sprintf("mdm2_%s.dta", v[[1]])), version = 8)
}
# Read back: what each file holds in the changed place.
for (f in list.files(out, pattern = "_(nan|inf)\\.(sav|dta)$", full.names = TRUE)) {
  d <- if (grepl("sav$", f)) read_sav(f) else read_dta(f)
  cat(basename(f), ":", if ("math" %in% names(d)) d$math[1] else d$enrol[3], "\n")
}
