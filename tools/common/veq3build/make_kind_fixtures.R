# The level-1, level-2 and level-3 files of the merge fixture (make_merge_fixture.R) in every
# statistics-package kind, each written by an independent writer: SPSS by PSPP (compressed and
# not, user-missing values and a range, a level-2 ID of 12 places), Stata by foreign (release
# 110) and haven (release 115), SAS transport version 5 by haven, SYSTAT by the layout writer of
# tools/common/rawdata. Character IDs as in the ASCII files; a second set with numeric IDs (the IDs'
# ranks, so that the sort order stays), with its merge reference derived from the character one.
# usage: Rscript tools/common/veq3build/make_kind_fixtures.R tests/data/common/veq3build
suppressPackageStartupMessages({ library(haven); library(foreign) })
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/common/veq3build"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "rawdata", "systat_writer.R"))

rd <- function(f, widths, names) {
  d <- read.fwf(file.path(out, f), widths = widths, col.names = names, colClasses = "character")
  for (n in names) d[[n]] <- trimws(d[[n]])
  for (n in names[!grepl("^id", names)]) d[[n]] <- as.numeric(d[[n]])
  d
}
l1 <- rd("l1.dat", c(4, 4, 8, 8), c("id3", "id2", "x1", "x2"))
l2 <- rd("l2.dat", c(4, 4, 8), c("id3", "id2", "w1"))
l3 <- rd("l3.dat", c(4, 8, 8), c("id3", "z1", "z2"))
na1 <- l1
na1$x1[na1$x1 == -99] <- NA
na1$x2[na1$x2 == -99] <- NA

# SPSS through PSPP, read from the ASCII files.
pspp <- function(dat, layout, keep, miss, file, compressed) {
  syn <- c(sprintf("DATA LIST FILE='%s' FIXED /%s.", file.path(out, dat), layout),
           if (grepl("sid2", layout)) c("STRING id2 (A12).", "COMPUTE id2 = sid2."),
           miss,
           sprintf("SAVE OUTFILE='%s' /KEEP=%s /%s.", file.path(out, file), keep,
                   if (compressed) "COMPRESSED" else "UNCOMPRESSED"))
  f <- tempfile(fileext = ".sps")
  writeLines(syn, f)
  stopifnot(system2("pspp", c("-b", f), stdout = FALSE) == 0)
  unlink(f)
}
for (cmp in c(TRUE, FALSE)) {
  tag <- if (cmp) "byte" else "plain"
  pspp("l1.dat", "id3 1-4 (A) sid2 5-8 (A) x1 9-16 x2 17-24", "id3 id2 x1 x2",
       "MISSING VALUES x1 (-99) /x2 (-99.5 THRU -98.5).", sprintf("sav_%s1.sav", tag), cmp)
  pspp("l2.dat", "id3 1-4 (A) sid2 5-8 (A) w1 9-16", "id3 id2 w1", NULL, sprintf("sav_%s2.sav", tag), cmp)
  pspp("l3.dat", "id3 1-4 (A) z1 5-12 z2 13-20", "id3 z1 z2", NULL, sprintf("sav_%s3.sav", tag), cmp)
}

# Stata: release 110 by foreign, 115 by haven; SAS transport by haven.
for (k in 1:3) {
  d <- list(na1, l2, l3)[[k]]
  write.dta(d, file.path(out, sprintf("dta_v7%d.dta", k)), version = 7L)
  write_dta(d, file.path(out, sprintf("dta_v12%d.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("xpt%d.xpt", k)), version = 5)
}
# SYSTAT: string variables end in "$".
sysdf <- function(d) {
  names(d) <- sub("^(id[23])$", "\\1$", names(d))
  d
}
write_systat(file.path(out, "sys1.sys"), sysdf(na1), double = TRUE)
write_systat(file.path(out, "sys2.sys"), sysdf(l2), double = TRUE)
write_systat(file.path(out, "sys3.sys"), sysdf(l3), double = TRUE)

# Numeric IDs: the rank of each ID among all IDs of its kind, so that the order stays.
all3 <- sort(unique(toupper(c(l1$id3, l2$id3, l3$id3))))
all2 <- sort(unique(toupper(c(l1$id2, l2$id2))))
num <- function(d) {
  d$id3 <- match(toupper(d$id3), all3) * 100
  if (!is.null(d$id2)) d$id2 <- match(toupper(d$id2), all2) + 0.1
  d
}
n1 <- num(na1); n2 <- num(l2); n3 <- num(l3)
for (k in 1:3) {
  d <- list(n1, n2, n3)[[k]]
  write_sav(d, file.path(out, sprintf("num_sav%d.sav", k)), compress = "byte")
  write_dta(d, file.path(out, sprintf("num_dta%d.dta", k)), version = 12)
  # SAS keeps the integer part of an ID: written without the tenth.
  dx <- d
  if (!is.null(dx$id2)) dx$id2 <- floor(dx$id2)
  write_xpt(dx, file.path(out, sprintf("num_xpt%d.xpt", k)), version = 5)
}
write_systat(file.path(out, "num_sys1.sys"), n1, double = TRUE)
write_systat(file.path(out, "num_sys2.sys"), n2, double = TRUE)
write_systat(file.path(out, "num_sys3.sys"), n3, double = TRUE)

# The merge reference with numeric IDs, from the character one.
for (tag in c("now", "analysis")) {
  ref <- readLines(file.path(out, sprintf("merge_%s.ref", tag)))
  conv <- function(line) {
    f <- strsplit(line, " ")[[1]]
    if (f[1] == "unit") { f[2] <- sprintf("%.0f", match(f[2], all3) * 100); f[3] <- sprintf("%.0f", match(f[3], all2)) }
    if (f[1] == "level3") f[2] <- sprintf("%.0f", match(f[2], all3) * 100)
    paste(f, collapse = " ")
  }
  writeLines(vapply(ref, conv, ""), file.path(out, sprintf("merge_num_%s.ref", tag)))
  sts <- readLines(file.path(out, sprintf("merge_%s.sts", tag)))
  for (i in seq_along(sts)) {
    m <- regmatches(sts[i], regexec("^ Group (\\S+) not in level-3 file\\.$", sts[i]))[[1]]
    if (length(m)) sts[i] <- sprintf(" Group %12.0f not in level-3 file.", match(m[2], all3) * 100)
    m <- regmatches(sts[i], regexec("^Level-2 group (\\S+) has inadequate data$", sts[i]))[[1]]
    if (length(m)) sts[i] <- sprintf("Level-2 group %12.0f has inadequate data", match(m[2], all2))
  }
  writeLines(sts, file.path(out, sprintf("merge_num_%s.sts", tag)))
}

# Numeric IDs at the edges of the readers' rules (12.7, 12.8, twelve nines, 10^12) in the
# level-3 and level-2 ID fields, one file per kind; and character IDs of 16 and 5 characters
# in an SPSS file (PSPP, A16).
ids <- data.frame(id3 = c(12.7, 12.8, 999999999999, 1e12), id2 = c(1.1, 2.8, 3, 999999999999), xv = 1:4 / 2)
write_sav(ids, file.path(out, "ids.sav"), compress = "byte")
write_dta(ids, file.path(out, "ids.dta"), version = 12)
write_xpt(ids, file.path(out, "ids.xpt"), version = 5)
write_systat(file.path(out, "ids.sys"), ids, double = TRUE)
f <- tempfile(fileext = ".sps")
writeLines(c("DATA LIST LIST /cid3 (A16) cid2 (A5) xv (F8.2).", "BEGIN DATA.", "ABCDEFGHIJKLMNOP abcde 1.5",
             "xy Q 2.5", "END DATA.", sprintf("SAVE OUTFILE='%s' /COMPRESSED.", file.path(out, "cids.sav"))), f)
stopifnot(system2("pspp", c("-b", f), stdout = FALSE) == 0)
unlink(f)
# The same with a level-3 ID of 12 characters in the A16 field, which the readers take whole.
f <- tempfile(fileext = ".sps")
writeLines(c("DATA LIST LIST /cid3 (A16) cid2 (A5) xv (F8.2).", "BEGIN DATA.", "ABCDEFGHIJKL abcde 1.5",
             "xy Q 2.5", "END DATA.", sprintf("SAVE OUTFILE='%s' /COMPRESSED.", file.path(out, "cids12.sav"))), f)
stopifnot(system2("pspp", c("-b", f), stdout = FALSE) == 0)
unlink(f)

# Missing values in the level-2 and level-3 files of a Stata build (haven): the level-2 record
# (1, 1) and the level-3 record 2 are dropped and counted; unit (2, 3) then has no level-3 unit.
# A second level-2 file in which every record has a missing value.
write_dta(data.frame(id3 = c(1, 1, 2), id2 = c(1, 2, 3), xv = c(1, 2, 3)), file.path(out, "miss1.dta"), version = 12)
write_dta(data.frame(id3 = c(1, 1, 2), id2 = c(1, 2, 3), wv = c(NA, 5, 6)), file.path(out, "miss2.dta"), version = 12)
write_dta(data.frame(id3 = c(1, 2), zv = c(1, NA)), file.path(out, "miss3.dta"), version = 12)
write_dta(data.frame(id3 = c(1, 1, 2), id2 = c(1, 2, 3), wv = c(NA, NA, NA)), file.path(out, "missall2.dta"), version = 12)
