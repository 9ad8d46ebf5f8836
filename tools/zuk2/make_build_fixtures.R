# A cross-classified data set (pupils by row school and column school) written in every raw kind
# that ZUK2 builds from, and base R's view of it: the records that survive the merge and the
# statistics file's message lines and descriptive-statistics tables.
#   level-1 file: 300 records of 15 row units by 10 column units, sorted by row ID, plus three
#     records of row IDs the row file lacks (R98 twice, then R99) and two of a column ID the
#     column file lacks (C99);
#   row file: 16 rows (R16 has no records); column file: 11 columns (C11 has no records).
# Kinds: ASCII (fixed format by sprintf), SPSS (haven), Stata (haven release 12 and foreign
# release 7), SAS transport version 5 (haven), SYSTAT (tools/common/rawdata/systat_writer.R),
# and numeric-ID copies in SPSS and Stata (row k -> k, column k -> 100 + k).
# usage: Rscript tools/zuk2/make_build_fixtures.R tests/data/zuk2
suppressPackageStartupMessages({ library(haven); library(foreign) })
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/zuk2"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "common", "rawdata", "systat_writer.R"))
set.seed(20261217)

rowid <- sprintf("R%02d", 1:16)
colid <- sprintf("C%02d", 1:11)
rows <- data.frame(rowid = rowid, w1 = round(rnorm(16, 50, 10), 4), w2 = as.numeric(rbinom(16, 1, 0.4)))
cols <- data.frame(colid = colid, z1 = round(runif(11, 0, 5), 4))
ri <- sort(sample(1:15, 300, replace = TRUE))
ri[1:15] <- 1:15                       # every row of 1..15 has records
ri <- sort(ri)
ci <- sample(1:10, 300, replace = TRUE)
ci[1:10] <- 1:10                       # every column of 1..10 has records
reff <- rnorm(16, 0, 1); ceff <- rnorm(11, 0, 0.7)
x1 <- round(rnorm(300, 0, 1), 4)
y <- round(10 + 0.8 * x1 + reff[ri] + ceff[ci] + rnorm(300, 0, 1.5), 4)
l1 <- data.frame(rowid = rowid[ri], colid = colid[ci], score = y, ses = x1)
# Two records name a column the column file lacks, inside the records of rows 3 and 7.
l1$colid[which(ri == 3)[1]] <- "C99"
l1$colid[which(ri == 7)[2]] <- "C99"
# Records of rows the row file lacks, at the end (R98 twice, then R99).
l1 <- rbind(l1, data.frame(rowid = c("R98", "R98", "R99"), colid = c("C01", "C02", "C03"),
                           score = c(1.5, 2.5, 3.5), ses = c(0.1, 0.2, 0.3)))

# ASCII.
writeLines(sprintf("%-4s%-4s%8.4f%8.4f", l1$rowid, l1$colid, l1$score, l1$ses), file.path(out, "l1.dat"))
writeLines(sprintf("%-4s%8.4f%8.4f", rows$rowid, rows$w1, rows$w2), file.path(out, "row.dat"))
writeLines(sprintf("%-4s%8.4f", cols$colid, cols$z1), file.path(out, "col.dat"))
# Statistics packages.
sets <- list(l1 = l1, row = rows, col = cols)
for (k in names(sets)) {
  d <- sets[[k]]
  write_sav(d, file.path(out, sprintf("%s.sav", k)))
  write_dta(d, file.path(out, sprintf("%s.dta", k)), version = 12)
  write.dta(d, file.path(out, sprintf("%s_v7.dta", k)), version = 7L)
  write_xpt(d, file.path(out, sprintf("%s.xpt", k)), version = 5)
  s <- d
  names(s) <- sub("^(rowid|colid)$", "\\1$", names(s))
  write_systat(file.path(out, sprintf("%s.sys", k)), s, double = TRUE)
}
# Numeric IDs.
numrow <- function(id) as.numeric(sub("^R", "", id))
numcol <- function(id) 100 + as.numeric(sub("^C", "", id))
nl1 <- l1; nl1$rowid <- numrow(nl1$rowid); nl1$colid <- numcol(nl1$colid)
nrows <- rows; nrows$rowid <- numrow(nrows$rowid)
ncols <- cols; ncols$colid <- numcol(ncols$colid)
nsets <- list(l1 = nl1, row = nrows, col = ncols)
for (k in names(nsets)) {
  write_sav(nsets[[k]], file.path(out, sprintf("num_%s.sav", k)))
  write_dta(nsets[[k]], file.path(out, sprintf("num_%s.dta", k)), version = 12)
}

# Base R's merge: records whose row and column exist; units without records dropped.
keep <- l1$rowid %in% rows$rowid & l1$colid %in% cols$colid
m <- l1[keep, ]
usedrows <- rows[rows$rowid %in% m$rowid, ]
usedcols <- cols[cols$colid %in% m$colid, ]
m$col0 <- match(m$colid, usedcols$colid) - 1
lines <- c(sprintf("counts %d %d %d", nrow(m), nrow(usedrows), nrow(usedcols)),
           sprintf("rec %s %d %.4f %.4f", m$rowid, m$col0, m$score, m$ses),
           sprintf("row %s %.4f %.4f", usedrows$rowid, usedrows$w1, usedrows$w2),
           sprintf("col %s %.4f", usedcols$colid, usedcols$z1),
           sprintf("maxunitsize %d", max(table(m$rowid))))
writeLines(lines, file.path(out, "merge.ref"))

# The statistics file without its four closing lines: messages, then the three tables.
table1 <- function(heading, d, vars) {
  c("", sprintf("\n                   %s DESCRIPTIVE STATISTICS", heading),
    "", " VARIABLE NAME       N       MEAN         SD         MINIMUM      MAXIMUM",
    sprintf("  %12s    %6d    %7.2f    %7.2f    %9.2f    %9.2f", sprintf("%8s    ", toupper(vars)),
            nrow(d), sapply(vars, function(v) mean(d[[v]])), sapply(vars, function(v) sd(d[[v]])),
            sapply(vars, function(v) min(d[[v]])), sapply(vars, function(v) max(d[[v]]))), "")
}
stsfor <- function(cellid) {
  msgs <- character(0)
  last <- NULL
  for (i in seq_len(nrow(l1))) {
    if (!(l1$rowid[i] %in% rows$rowid)) {
      if (is.null(last) || last != l1$rowid[i]) msgs <- c(msgs, sprintf(" Cell %s not in row file.", cellid(l1$rowid[i], "row")))
      last <- l1$rowid[i]
    } else if (!(l1$colid[i] %in% cols$colid)) {
      msgs <- c(msgs, sprintf(" Cell %s not in column file.", cellid(l1$colid[i], "col")))
    }
  }
  c(msgs, table1("      LEVEL-1", m, c("score", "ses")), table1("    ROW LEVEL", usedrows, c("w1", "w2")),
    table1(" COLUMN LEVEL", usedcols, c("z1")))
}
writeLines(stsfor(function(id, kind) sprintf("%12s", id)), file.path(out, "sts_char.ref"))
writeLines(stsfor(function(id, kind) sprintf("%12.0f", if (kind == "row") numrow(id) else numcol(id))),
           file.path(out, "sts_num.ref"))
