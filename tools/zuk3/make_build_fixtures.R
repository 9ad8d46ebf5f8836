# Rows and columns of pupils' schools nested in clusters (districts), written in every raw kind
# that ZUK3 builds from, and base R's join of the four files: the records that survive, the unit
# tables, the statistics file's message lines and descriptive-statistics tables.
#   cluster file: S1..S5 (S5 has no records);
#   column file: C01..C13 sorted by column ID, their clusters interleaved (C01 S1, C02 S2, ...),
#     so that the build must put the columns of a cluster together; C12 has no records, C13
#     belongs to S99, which the cluster file lacks;
#   row file: R01..R20 (R20 has no records); row r lies in cluster ((r - 1) mod 4) + 1;
#   level-1 file, sorted by row ID: the records of rows R01..R18 in columns of their cluster;
#     R03 has two records of the unknown cluster S98 (one line in the statistics file), R19 only
#     records of the unknown cluster S97 (the row is not written), R02 one record of column C13
#     in cluster S2 and R05 one of column C02 in cluster S1 (unknown pairs), and two records of
#     the row R98, which the row file lacks, end the file.
#   l1x: the same records but one record of R06 in a column of another cluster (crossed design).
# Kinds: ASCII (fixed format by sprintf), SPSS, Stata (release 12), SAS transport version 5
# (haven), SYSTAT (tools/common/rawdata/systat_writer.R); numeric-ID copies in SPSS, Stata and
# SAS (row k -> k, column k -> 100 + k, cluster k -> 1000 + k).
# usage: Rscript tools/zuk3/make_build_fixtures.R tests/data/zuk3/build
suppressPackageStartupMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/zuk3/build"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "common", "rawdata", "systat_writer.R"))
set.seed(20261217)

clus <- data.frame(clusid = sprintf("S%d", 1:5), k1 = round(rnorm(5, 3, 1), 4))
colclus <- c(sprintf("S%d", ((1:12) - 1) %% 4 + 1), "S99")
cols <- data.frame(colid = sprintf("C%02d", 1:13), clusid = colclus, z1 = round(runif(13, 0, 5), 4))
rows <- data.frame(rowid = sprintf("R%02d", 1:20), w1 = round(rnorm(20, 50, 10), 4),
                   w2 = as.numeric(rbinom(20, 1, 0.4)))
recs <- list()
for (r in 1:18) {
  cl <- sprintf("S%d", (r - 1) %% 4 + 1)
  mine <- cols$colid[1:11][colclus[1:11] == cl]
  m <- sample(5:12, 1)
  recs[[r]] <- data.frame(rowid = rows$rowid[r], colid = sample(mine, m, replace = TRUE), clusid = cl)
}
l1 <- do.call(rbind, recs)
l1 <- rbind(l1, data.frame(rowid = "R19", colid = c("C01", "C05", "C09"), clusid = "S97"),
            data.frame(rowid = c("R98", "R98"), colid = c("C01", "C02"), clusid = c("S1", "S2")))
n <- nrow(l1)
l1$score <- round(10 + rnorm(n, 0, 2), 4)
l1$ses <- round(rnorm(n, 0, 1), 4)
i3 <- which(l1$rowid == "R03")
l1$clusid[i3[2:3]] <- "S98"
i2 <- which(l1$rowid == "R02")
l1$colid[i2[1]] <- "C13"
i5 <- which(l1$rowid == "R05")
l1$colid[i5[2]] <- "C02"
l1 <- l1[order(l1$rowid, seq_len(nrow(l1))), ]
rownames(l1) <- NULL
# The crossed design: one record of R06 (cluster S2) in C03 of cluster S3.
l1x <- l1
i6 <- which(l1x$rowid == "R06")
l1x$colid[i6[3]] <- "C03"
l1x$clusid[i6[3]] <- "S3"

writeascii <- function(prefix) {
  writeLines(sprintf("%-4s%-4s%-4s%8.4f%8.4f", l1$rowid, l1$colid, l1$clusid, l1$score, l1$ses),
             file.path(out, paste0(prefix, "l1.dat")))
  writeLines(sprintf("%-4s%-4s%-4s%8.4f%8.4f", l1x$rowid, l1x$colid, l1x$clusid, l1x$score, l1x$ses),
             file.path(out, paste0(prefix, "l1x.dat")))
  writeLines(sprintf("%-4s%8.4f%8.4f", rows$rowid, rows$w1, rows$w2), file.path(out, "row.dat"))
  writeLines(sprintf("%-4s%-4s%8.4f", cols$colid, cols$clusid, cols$z1), file.path(out, "col.dat"))
  writeLines(sprintf("%-4s%8.4f", clus$clusid, clus$k1), file.path(out, "clus.dat"))
}
writeascii("")
sets <- list(l1 = l1, l1x = l1x, row = rows, col = cols, clus = clus)
for (k in names(sets)) {
  d <- sets[[k]]
  write_sav(d, file.path(out, sprintf("%s.sav", k)))
  write_dta(d, file.path(out, sprintf("%s.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("%s.xpt", k)), version = 5)
  s <- d
  names(s) <- sub("^(rowid|colid|clusid)$", "\\1$", names(s))
  write_systat(file.path(out, sprintf("%s.sys", k)), s, double = TRUE)
}
numid <- function(id, base) base + as.numeric(sub("^[RCS]", "", id))
tonum <- function(d) {
  if (!is.null(d$rowid)) d$rowid <- numid(d$rowid, 0)
  if (!is.null(d$colid)) d$colid <- numid(d$colid, 100)
  if (!is.null(d$clusid)) d$clusid <- numid(d$clusid, 1000)
  d
}
for (k in names(sets)) {
  d <- tonum(sets[[k]])
  write_sav(d, file.path(out, sprintf("num_%s.sav", k)))
  write_dta(d, file.path(out, sprintf("num_%s.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("num_%s.xpt", k)), version = 5)
}

# Base R's join: columns whose cluster exists; records whose row, cluster and (cluster, column)
# pair exist; units without records dropped; columns put together by cluster in cluster order.
okcols <- cols[cols$clusid %in% clus$clusid, ]
keep <- l1$rowid %in% rows$rowid & l1$clusid %in% clus$clusid &
  paste(l1$clusid, l1$colid) %in% paste(okcols$clusid, okcols$colid)
m <- l1[keep, ]
usedrows <- rows[rows$rowid %in% m$rowid, ]
usedclus <- clus[clus$clusid %in% m$clusid, ]
usedcols <- okcols[okcols$colid %in% m$colid, ]
usedcols <- usedcols[order(match(usedcols$clusid, usedclus$clusid), seq_len(nrow(usedcols))), ]
m$col0 <- match(m$colid, usedcols$colid) - 1
m$clus0 <- match(m$clusid, usedclus$clusid) - 1
lines <- c(sprintf("counts %d %d %d %d", nrow(m), nrow(usedrows), nrow(usedcols), nrow(usedclus)),
           sprintf("maxunitsize %d", max(table(m$rowid))),
           sprintf("rec %s %d %d %.4f %.4f", m$rowid, m$col0, m$clus0, m$score, m$ses),
           sprintf("row %s %.4f %.4f", usedrows$rowid, usedrows$w1, usedrows$w2),
           sprintf("col %s %s %.4f", usedcols$colid, usedcols$clusid, usedcols$z1),
           sprintf("clus %s %.4f", usedclus$clusid, usedclus$k1))
writeLines(lines, file.path(out, "merge.ref"))

# The statistics file without its four closing lines: messages, then the four tables (the
# standard deviation as base R's sd).
table1 <- function(heading, d, vars) {
  c(sprintf("\n                   %s DESCRIPTIVE STATISTICS", heading), "",
    " VARIABLE NAME       N       MEAN         SD         MINIMUM      MAXIMUM",
    sprintf("  %12s    %6d    %7.2f    %7.2f    %9.2f    %9.2f", sprintf("%8s    ", toupper(vars)),
            nrow(d), sapply(vars, function(v) mean(d[[v]])), sapply(vars, function(v) sd(d[[v]])),
            sapply(vars, function(v) min(d[[v]])), sapply(vars, function(v) max(d[[v]]))), "")
}
stsfor <- function(showid) {
  msgs <- character(0)
  last <- NULL
  for (i in seq_len(nrow(l1))) {
    if (!(l1$rowid[i] %in% rows$rowid)) next
    if (!(l1$clusid[i] %in% clus$clusid)) {
      if (is.null(last) || last != l1$clusid[i])
        msgs <- c(msgs, sprintf(" Group %s not in cluster file.", showid(l1$clusid[i], 1000)))
      last <- l1$clusid[i]
    } else if (!(paste(l1$clusid[i], l1$colid[i]) %in% paste(okcols$clusid, okcols$colid))) {
      msgs <- c(msgs, sprintf(" clus/col %s/%s not in column file.", showid(l1$clusid[i], 1000),
                              showid(l1$colid[i], 100)))
    }
  }
  c(msgs, table1("      LEVEL-1", m, c("score", "ses")), table1("    ROW LEVEL", usedrows, c("w1", "w2")),
    table1(" COLUMN LEVEL", usedcols, "z1"), table1("CLUSTER LEVEL", usedclus, "k1"))
}
writeLines(stsfor(function(id, base) sprintf("%12s", id)), file.path(out, "sts_char.ref"))
writeLines(stsfor(function(id, base) sprintf("%12.0f", numid(id, base))), file.path(out, "sts_num.ref"))

# Missing data: the first record of R01 without its score, the column C01 without z1 (SPSS).
ml1 <- l1; ml1$score[1] <- NA
write_sav(ml1, file.path(out, "miss_l1.sav"))
mcol <- cols; mcol$z1[1] <- NA
write_sav(mcol, file.path(out, "miss_col.sav"))
# Numeric column IDs stored a little below the whole number (102.9 for 103): read as
# floor(v + 0.2) they are the IDs of num_col.
fcol <- tonum(cols); fcol$colid <- fcol$colid - 0.1
write_sav(fcol, file.path(out, "frac_col.sav"))
write_xpt(fcol, file.path(out, "frac_col.xpt"), version = 5)
