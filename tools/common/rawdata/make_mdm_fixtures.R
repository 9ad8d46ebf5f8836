# Writes the raw files of the MDM build tests: one level-1 and one level-2 data set in every
# statistics-package kind (independent writers: haven, foreign, the SYSTAT layout writer) and
# their ASCII twins, then reads the package files back with independent readers. Run from the
# repository root:  Rscript tools/common/rawdata/make_mdm_fixtures.R
suppressPackageStartupMessages({ library(haven); library(foreign) })
source(file.path("tools", "common", "rawdata", "systat_writer.R"))
out <- "tests/data/common/rawdata"

# Four units with a numeric ID and an 11-character ID (two SPSS value slots); values are
# multiples of 1/4 so that every kind stores them exactly.
l2 <- data.frame(
  id  = c(101, 102, 103, 104),
  enrol  = c(1.5, -2.25, 0.5, 10),
  cid = c("SCHOOL-0101", "SCHOOL-0102", "SCHOOL-0103", "SCHOOL-0104"),
  sector = c(1L, 0L, 1L, 3L),
  stringsAsFactors = FALSE)
# Ten records in unit order; the last belongs to unit 105, which the level-2 file lacks.
# math = 99 and ses = 40 are the missing values (user-missing codes in SPSS, NA elsewhere).
uid <- c(101, 101, 101, 102, 102, 103, 103, 103, 103, 105)
l1 <- data.frame(
  cid = sprintf("SCHOOL-0%d", uid),
  math = c(1.25, 99, 3.5, -0.75, 2, 4.25, 5, 99, 6.5, 1),
  id  = uid,
  ses  = c(10L, 20L, 40L, 15L, 40L, 12L, 11L, 13L, 14L, 9L),
  stringsAsFactors = FALSE)
na1 <- l1
na1$math[na1$math == 99] <- NA
na1$ses[na1$ses == 40] <- NA

# ASCII twins: the ID as character data, then the values; 99 and 40 are the missing codes.
twin <- function(path, ids, cols, fmt) {
  lines <- do.call(sprintf, c(list(fmt), list(ids), cols))
  writeLines(lines, path)
}
twin(file.path(out, "mdm1_c.dat"), l1$cid, list(l1$math, l1$ses), "%-11s%8.2f%5d")
twin(file.path(out, "mdm2_c.dat"), l2$cid, list(l2$enrol, l2$sector), "%-11s%8.2f%5d")
twin(file.path(out, "mdm1_n.dat"), sprintf("%d", l1$id), list(l1$math, l1$ses), "%3s%8.2f%5d")
twin(file.path(out, "mdm2_n.dat"), sprintf("%d", l2$id), list(l2$enrol, l2$sector), "%3s%8.2f%5d")

# SPSS, compressed and not: 99 a discrete missing value of math, 35..45 a missing range of ses.
sp <- l1
sp$math <- labelled_spss(sp$math, na_values = 99)
sp$ses <- labelled_spss(sp$ses, na_range = c(35, 45))
write_sav(sp, file.path(out, "mdm1_plain.sav"), compress = "none")
write_sav(sp, file.path(out, "mdm1_byte.sav"), compress = "byte")
write_sav(l2, file.path(out, "mdm2_plain.sav"), compress = "none")
write_sav(l2, file.path(out, "mdm2_byte.sav"), compress = "byte")

# Stata: releases 108 and 110 by foreign, 113, 114 and 115 by haven.
write.dta(na1, file.path(out, "mdm1_v6.dta"), version = 6L)
write.dta(l2, file.path(out, "mdm2_v6.dta"), version = 6L)
write.dta(na1, file.path(out, "mdm1_v7.dta"), version = 7L)
write.dta(l2, file.path(out, "mdm2_v7.dta"), version = 7L)
for (v in c(8, 10, 12)) {
  write_dta(na1, file.path(out, sprintf("mdm1_v%d.dta", v)), version = v)
  write_dta(l2, file.path(out, sprintf("mdm2_v%d.dta", v)), version = v)
}

# SAS transport version 5 and a SAS data set; comma-separated text with a header line.
write_xpt(na1, file.path(out, "mdm1.xpt"), version = 5)
write_xpt(l2, file.path(out, "mdm2.xpt"), version = 5)
suppressWarnings(write_sas(na1, file.path(out, "mdm1.sas7bdat")))
suppressWarnings(write_sas(l2, file.path(out, "mdm2.sas7bdat")))
write.csv(na1, file.path(out, "mdm1.csv"), row.names = FALSE, na = "")
write.csv(l2, file.path(out, "mdm2.csv"), row.names = FALSE, na = "")

# SYSTAT (doubles); the string ID is named CID$.
sys1 <- data.frame("CID$" = na1$cid, MATH = na1$math, ID = na1$id, SES = na1$ses, check.names = FALSE, stringsAsFactors = FALSE)
sys2 <- data.frame(ID = l2$id, ENROL = l2$enrol, "CID$" = l2$cid, SECTOR = l2$sector, check.names = FALSE, stringsAsFactors = FALSE)
write_systat(file.path(out, "mdm1.sys"), sys1, double = TRUE)
write_systat(file.path(out, "mdm2.sys"), sys2, double = TRUE)

# Read back with independent readers.
cat("read_sav mdm1_byte:\n"); print(as.data.frame(zap_missing(read_sav(file.path(out, "mdm1_byte.sav"), user_na = FALSE))))
cat("read.dta mdm1_v6:\n"); print(read.dta(file.path(out, "mdm1_v6.dta")))
cat("read_dta mdm2_v12:\n"); print(as.data.frame(read_dta(file.path(out, "mdm2_v12.dta"))))
cat("read_xpt mdm1:\n"); print(as.data.frame(read_xpt(file.path(out, "mdm1.xpt"))))
cat("read.systat mdm1:\n"); print(read.systat(file.path(out, "mdm1.sys")))
cat("read.systat mdm2:\n"); print(read.systat(file.path(out, "mdm2.sys")))
