# Writes the SPSS twins of a small demo data set for the test of examples/demo_spss.mdmt: the
# raw files of `gendemo 20 6 7 <folder>` read with read.fwf and written with haven::write_sav.
# Run from the repository root after build/bin/gendemo 20 6 7 /some/folder:
#   Rscript tools/examples/demo_sav.R /some/folder
suppressPackageStartupMessages(library(haven))
dir <- commandArgs(trailingOnly = TRUE)[1]
out <- "tests/data/examples"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
l1 <- read.fwf(file.path(dir, "demo_l1.dat"), widths = c(6, 10, 10, 10), col.names = c("g", "y", "x", "z"))
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("g", "w"))
write_sav(l1, file.path(out, "demo_l1.sav"))
write_sav(l2, file.path(out, "demo_l2.sav"))
# Read back with the independent reader: the same values as the text files.
stopifnot(isTRUE(all.equal(as.data.frame(read_sav(file.path(out, "demo_l1.sav"))), l1, check.attributes = FALSE)))
stopifnot(isTRUE(all.equal(as.data.frame(read_sav(file.path(out, "demo_l2.sav"))), l2, check.attributes = FALSE)))
cat(nrow(l1), "records in", nrow(l2), "units\n")
