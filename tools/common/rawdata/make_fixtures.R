# Writes the statistics-package fixture files of the raw-data reader tests with independent
# writers (haven, foreign) and reads them back with independent readers. Run from the
# repository root:  Rscript tools/common/rawdata/make_fixtures.R
suppressPackageStartupMessages({ library(haven); library(foreign) })
out <- "tests/data/common/rawdata"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

# Five cases: numeric and character IDs, a real and a whole-number variable with missing values.
base <- data.frame(
  id  = c(1, 2, 3, 17, 42),
  cid = c("a17", "b2", "c3", "ABCDEFGHIJKL", "e5"),
  xv  = c(1.5, NA, 3.25, -4, 100),
  yv  = c(10L, 20L, NA, 40L, 50L),
  stringsAsFactors = FALSE)
write.csv(base, file.path(out, "base.csv"), row.names = FALSE, na = "")
write.table(base, file.path(out, "base.tsv"), sep = "\t", row.names = FALSE, quote = FALSE, na = "")

# SPSS: xv declares 99 as missing, yv the range 35..45; compressed and not, and zlib (.zsav).
sp <- base
sp$xv[5] <- 99
sp$xv <- labelled_spss(sp$xv, na_values = 99)
sp$yv <- labelled_spss(sp$yv, na_range = c(35, 45))
write_sav(sp, file.path(out, "base_plain.sav"), compress = "none")
write_sav(sp, file.path(out, "base_byte.sav"), compress = "byte")
write_sav(sp, file.path(out, "base.zsav"), compress = "zsav")
# A 20-character string first: it takes three value slots.
lg <- data.frame(txt = c("twenty characters ok", "short"), id = c(7, 8), stringsAsFactors = FALSE)
write_sav(lg, file.path(out, "longstr.sav"), compress = "none")

# Stata: releases 113 (8), 114 (10), 115 (11, 12) by haven; 108 (6) and 110 (7) by foreign;
# 117 (13) for the refusal; a name longer than 8 characters.
for (v in 8:12) write_dta(base, file.path(out, sprintf("base_v%d.dta", v)), version = v)
write_dta(base, file.path(out, "base_v13.dta"), version = 13)
write.dta(base, file.path(out, "base_v6.dta"), version = 6L)
write.dta(base, file.path(out, "base_v7.dta"), version = 7L)
write_dta(data.frame(id = 1, longname9 = 2), file.path(out, "longname.dta"), version = 10)
write_dta(data.frame(cid = c("a1", "ABCDEFGHIJKLM"), xv = c(1, 2), stringsAsFactors = FALSE),
          file.path(out, "longcid.dta"), version = 10)

# SAS: transport version 5 and a SAS data set.
write_xpt(base, file.path(out, "base.xpt"), version = 5)
suppressWarnings(write_sas(base, file.path(out, "base.sas7bdat")))

# SYSTAT files, from the file layout (systat_writer.R).
source(file.path("tools", "common", "rawdata", "systat_writer.R"))
sy <- data.frame(ID = base$id, "CID$" = base$cid, XV = base$xv, YV = base$yv,
                 check.names = FALSE, stringsAsFactors = FALSE)
write_systat(file.path(out, "base_d.sys"), sy, double = TRUE)
write_systat(file.path(out, "base_s.sys"), sy, double = FALSE)
write_systat(file.path(out, "base_nc.sys"), sy, double = TRUE, comments = character(0))
# Cases of 20 doubles or 40 floats (160 bytes) are continued over two pieces; a string after
# 15 doubles (120 bytes) is split by the piece boundary.
wide <- as.data.frame(matrix(c(1:40 + 0.5, 41:80 + 0.25), nrow = 2, byrow = TRUE))
names(wide) <- sprintf("V%d", 1:40)
write_systat(file.path(out, "wide_d.sys"), wide[, 1:20], double = TRUE)
write_systat(file.path(out, "wide_s.sys"), wide, double = FALSE)
split <- cbind(wide[, 1:15], "S$" = c("abcdefghijkl", "mnopqrstuvwx"))
write_systat(file.path(out, "split_d.sys"), split, double = TRUE)
write_systat(file.path(out, "longname.sys"), data.frame(ID = 1, LONGNAME9 = 2))
write_systat(file.path(out, "bigid.sys"), data.frame(ID = c(999999999999, 1e12), XV = c(1, 2)))

# Read back with independent readers.
cat("read_sav plain:\n"); print(as.data.frame(zap_missing(read_sav(file.path(out, "base_plain.sav"), user_na = FALSE))))
cat("read.dta v6:\n"); print(read.dta(file.path(out, "base_v6.dta")))
cat("read_xpt:\n"); print(as.data.frame(read_xpt(file.path(out, "base.xpt"))))
for (f in c("base_d.sys", "base_s.sys", "wide_d.sys", "wide_s.sys", "split_d.sys", "bigid.sys")) {
  cat("read.systat", f, ":\n"); print(read.systat(file.path(out, f)))
}
