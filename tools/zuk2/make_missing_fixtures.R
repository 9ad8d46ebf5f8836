# Missing values in the Stata files of the build fixture (make_build_fixtures.R): the level-1
# file with SCORE missing in records 5 and 6 (row R01), the row file with W1 missing for R02
# (its records then match no row), both written by haven (release 12).
# usage: Rscript tools/zuk2/make_missing_fixtures.R tests/data/zuk2
suppressPackageStartupMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/zuk2"
l1 <- as.data.frame(read_dta(file.path(out, "l1.dta")))
rows <- as.data.frame(read_dta(file.path(out, "row.dta")))
l1$score[5:6] <- NA
rows$w1[rows$rowid == "R02"] <- NA
write_dta(l1, file.path(out, "miss_l1.dta"), version = 12)
write_dta(rows, file.path(out, "miss_row.dta"), version = 12)
m <- l1[!is.na(l1$score) & l1$rowid %in% rows$rowid[!is.na(rows$w1)] & l1$colid %in% sprintf("C%02d", 1:11), ]
cat(sprintf("records %d rows %d\n", nrow(m), length(unique(m$rowid))), file = file.path(out, "miss.ref"))
