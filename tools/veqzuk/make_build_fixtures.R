# Pupils (level 1) in classes (level 2); every class lies in one neighbourhood (row) and one
# school (column). The four raw files written in every raw kind that VEQZUK builds from, and
# base R's join of them: the unit blocks, the row and column tables, the statistics file's
# message lines and descriptive-statistics tables.
#   row file: R01..R08, sorted; R08 has no class (unused); R07 only the class U 12, whose
#     school is not in the column file (the row keeps no record and leaves too);
#   column file: C01..C06, sorted; C06 has no class;
#   level-2 file: classes "U 01".."U 24" (IDs with an inner blank), sorted by class ID; U 05
#     has no pupils; U 10 and U 11 lie in R99, which the row file lacks (one line in the
#     statistics file), U 12 in C99, which the column file lacks (one line per pupil);
#   level-1 file, sorted by class ID: 3 to 9 pupils per class, then two pupils of "U 99", a
#     class the level-2 file lacks.
# Kinds: ASCII (fixed format by sprintf), SPSS, Stata (release 12), SAS transport version 5
# (haven), SYSTAT (tools/common/rawdata/systat_writer.R); numeric-ID copies in SPSS, Stata and
# SAS (class "U k" -> 1000 + k, row Rk -> 100 + k, column Ck -> 200 + k).
# usage: Rscript tools/veqzuk/make_build_fixtures.R tests/data/veqzuk/build
suppressPackageStartupMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/veqzuk/build"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "common", "rawdata", "systat_writer.R"))
set.seed(20261218)

rows <- data.frame(rowid = sprintf("R%02d", 1:8), w1 = round(rnorm(8, 50, 10), 4))
cols <- data.frame(colid = sprintf("C%02d", 1:6), z1 = round(runif(6, 0, 5), 4))
nu <- 24
units <- data.frame(l2id = sprintf("U %02d", 1:nu),
                    rowid = sprintf("R%02d", rep(1:6, length.out = nu)),
                    colid = sprintf("C%02d", rep(1:5, each = 5, length.out = nu)),
                    x2a = round(rnorm(nu, 0, 1), 4), x2b = as.numeric(rbinom(nu, 1, 0.5)))
units$rowid[10:11] <- "R99"
units$rowid[12] <- "R07"
units$colid[12] <- "C99"
recs <- list()
for (u in setdiff(1:nu, 5)) recs[[length(recs) + 1]] <- data.frame(l2id = units$l2id[u], k = seq_len(sample(3:9, 1)))
l1 <- do.call(rbind, recs)
l1 <- rbind(l1, data.frame(l2id = "U 99", k = 1:2))
n <- nrow(l1)
l1$score <- round(10 + rnorm(n, 0, 2), 4)
l1$ses <- round(rnorm(n, 0, 1), 4)
l1$k <- NULL

writeLines(sprintf("%-4s%8.4f%8.4f", l1$l2id, l1$score, l1$ses), file.path(out, "l1.dat"))
writeLines(sprintf("%-4s%-4s%-4s%8.4f%8.4f", units$l2id, units$rowid, units$colid, units$x2a, units$x2b),
           file.path(out, "l2.dat"))
writeLines(sprintf("%-4s%8.4f", rows$rowid, rows$w1), file.path(out, "row.dat"))
writeLines(sprintf("%-4s%8.4f", cols$colid, cols$z1), file.path(out, "col.dat"))
sets <- list(l1 = l1, l2 = units, row = rows, col = cols)
for (k in names(sets)) {
  d <- sets[[k]]
  write_sav(d, file.path(out, sprintf("%s.sav", k)))
  write_dta(d, file.path(out, sprintf("%s.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("%s.xpt", k)), version = 5)
  s <- d
  names(s) <- sub("^(l2id|rowid|colid)$", "\\1$", names(s))
  write_systat(file.path(out, sprintf("%s.sys", k)), s, double = TRUE)
}
numid <- function(id) {
  k <- as.numeric(sub("^[URC] ?", "", id))
  ifelse(substr(id, 1, 1) == "U", 1000, ifelse(substr(id, 1, 1) == "R", 100, 200)) + k
}
tonum <- function(d) {
  for (v in c("l2id", "rowid", "colid")) if (!is.null(d[[v]])) d[[v]] <- numid(d[[v]])
  d
}
for (k in names(sets)) {
  d <- tonum(sets[[k]])
  write_sav(d, file.path(out, sprintf("num_%s.sav", k)))
  write_dta(d, file.path(out, sprintf("num_%s.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("num_%s.xpt", k)), version = 5)
}

# Base R's join: pupils of classes in the level-2 file whose row and column are in their files;
# classes without pupils, rows and columns without classes left out; rows and columns in the
# order of their files.
# (merge() keeps no order: the pupils go back to the order of the level-1 file.)
l1$seq <- seq_len(nrow(l1))
m <- merge(l1, units, by = "l2id", sort = FALSE)
m <- m[order(m$seq), ]
m <- m[m$rowid %in% rows$rowid & m$colid %in% cols$colid, ]
usedunits <- units[units$l2id %in% m$l2id, ]
usedrows <- rows[rows$rowid %in% usedunits$rowid, ]
usedcols <- cols[cols$colid %in% usedunits$colid, ]
sizes <- table(factor(m$l2id, levels = usedunits$l2id))
lines <- c(sprintf("counts %d %d %d %d", nrow(m), nrow(usedunits), nrow(usedrows), nrow(usedcols)),
           sprintf("maxunitsize %d", max(sizes)),
           sprintf("unit %s %d %d %d %.4f %.4f", sub(" ", "_", usedunits$l2id), match(usedunits$rowid, usedrows$rowid) - 1,
                   match(usedunits$colid, usedcols$colid) - 1, as.integer(sizes), usedunits$x2a, usedunits$x2b),
           sprintf("rec %s %.4f %.4f", sub(" ", "_", m$l2id), m$score, m$ses),
           sprintf("row %s %.4f", usedrows$rowid, usedrows$w1),
           sprintf("col %s %.4f", usedcols$colid, usedcols$z1))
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
  mm <- merge(l1, units, by = "l2id", sort = FALSE)
  mm <- mm[order(mm$seq), ]
  for (i in seq_len(nrow(mm))) {
    if (!(mm$rowid[i] %in% rows$rowid)) {
      if (is.null(last) || last != mm$rowid[i])
        msgs <- c(msgs, sprintf(" Group %s not in row file.", showid(mm$rowid[i])))
      last <- mm$rowid[i]
    } else if (!(mm$colid[i] %in% cols$colid)) {
      msgs <- c(msgs, sprintf(" col %s not in column file.", showid(mm$colid[i])))
    }
  }
  c(msgs, table1("      LEVEL-1", m, c("score", "ses")), table1("      LEVEL-2", usedunits, c("x2a", "x2b")),
    table1("    ROW LEVEL", usedrows, "w1"), table1(" COLUMN LEVEL", usedcols, "z1"))
}
writeLines(stsfor(function(id) sprintf("%12s", id)), file.path(out, "sts_char.ref"))
writeLines(stsfor(function(id) sprintf("%12.0f", numid(id))), file.path(out, "sts_num.ref"))

l1$seq <- NULL
# Missing data (SPSS): the second pupil without score; the class U 03 without x2a; the row R02
# without w1.
ml1 <- l1; ml1$score[2] <- NA
write_sav(ml1, file.path(out, "miss_l1.sav"))
ml2 <- units; ml2$x2a[3] <- NA
write_sav(ml2, file.path(out, "miss_l2.sav"))
mrow <- rows; mrow$w1[2] <- NA
write_sav(mrow, file.path(out, "miss_row.sav"))
# A column file of numeric IDs only: with numeric IDs no variable is left to choose.
write_xpt(data.frame(colid = numid(cols$colid)), file.path(out, "ids_col.xpt"), version = 5)
