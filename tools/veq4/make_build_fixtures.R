# A small four-level data set (4 level-4 units, 12 level-3, 40 level-2, about 300 level-1
# records) in every raw kind the four-level build reads, with the unit counts, means and SDs of
# every level computed by base R. Level-3 IDs restart within each level-4 unit and level-2 IDs
# within each level-3 unit, so that only the full ID path places a unit.
# ASCII by sprintf, SPSS (compressed) and Stata (release 115) by haven, SAS transport version 5
# by haven, SYSTAT by the layout writer of tools/common/rawdata.
# usage: Rscript tools/veq4/make_build_fixtures.R tests/data/veq4
suppressPackageStartupMessages({ library(haven); library(foreign) })
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/veq4"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "common", "rawdata", "systat_writer.R"))
set.seed(4104)

l4 <- data.frame(id4 = c("A", "B", "C", "D"), v1 = round(rnorm(4, 10, 2), 3), v2 = round(runif(4, 0, 5), 3))
l3 <- do.call(rbind, lapply(l4$id4, function(a) data.frame(id4 = a, id3 = as.character(1:3))))
l3$zv <- round(rnorm(nrow(l3), 50, 10), 3)
n2per <- c(3, 4, 3, 4, 3, 3, 4, 3, 4, 3, 3, 3)           # 40 level-2 units
l2 <- do.call(rbind, lapply(seq_len(nrow(l3)), function(k)
  data.frame(id4 = l3$id4[k], id3 = l3$id3[k], id2 = as.character(seq_len(n2per[k])))))
l2$wv <- round(rnorm(nrow(l2), 0, 1), 3)
n1per <- sample(5:10, nrow(l2), replace = TRUE)
l1 <- do.call(rbind, lapply(seq_len(nrow(l2)), function(k)
  data.frame(id4 = l2$id4[k], id3 = l2$id3[k], id2 = l2$id2[k], j = seq_len(n1per[k]))))
l1$yv <- round(rnorm(nrow(l1), 20, 4), 3)
l1$xv <- round(rnorm(nrow(l1), 1, 0.5), 3)
l1$j <- NULL
stopifnot(nrow(l2) == 40, nrow(l3) == 12)

# ASCII: IDs in A4 fields, values in F10.3.
fw <- function(d, ids, vals, file) {
  lines <- do.call(paste0, c(lapply(ids, function(i) sprintf("%4s", d[[i]])),
                             lapply(vals, function(v) sprintf("%10.3f", d[[v]]))))
  writeLines(lines, file.path(out, file))
}
fw(l1, c("id4", "id3", "id2"), c("yv", "xv"), "l1.dat")
fw(l2, c("id4", "id3", "id2"), "wv", "l2.dat")
fw(l3, c("id4", "id3"), "zv", "l3.dat")
fw(l4, "id4", c("v1", "v2"), "l4.dat")

sets <- list(l1, l2, l3, l4)
for (k in 1:4) {
  d <- sets[[k]]
  write_sav(d, file.path(out, sprintf("l%d.sav", k)), compress = if (k == 1) "byte" else "none")
  write_dta(d, file.path(out, sprintf("l%d.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("l%d.xpt", k)), version = 5)
  s <- d
  names(s) <- sub("^(id[234])$", "\\1$", names(s))
  write_systat(file.path(out, sprintf("l%d.sys", k)), s, double = TRUE)
}

# The same level-1 file cut short in the middle of its data (Stata, SPSS), and the level-3 file
# with two records swapped (out of order).
full <- readBin(file.path(out, "l1.dta"), "raw", file.info(file.path(out, "l1.dta"))$size)
writeBin(full[seq_len(length(full) - 100)], file.path(out, "cut1.dta"))
full <- readBin(file.path(out, "l1.sav"), "raw", file.info(file.path(out, "l1.sav"))$size)
writeBin(full[seq_len(length(full) - 200)], file.path(out, "cut1.sav"))
sw <- l3[c(1:4, 6, 5, 7:12), ]
fw(sw, c("id4", "id3"), "zv", "l3swap.dat")

# Numeric IDs (SPSS): the same units, level-3 and level-2 IDs restarting as numbers.
num <- function(d) {
  d$id4 <- match(d$id4, l4$id4)
  if (!is.null(d$id3)) d$id3 <- as.numeric(d$id3)
  if (!is.null(d$id2)) d$id2 <- as.numeric(d$id2)
  d
}
for (k in 1:4) write_sav(num(sets[[k]]), file.path(out, sprintf("n%d.sav", k)), compress = "byte")
# Missing values in the level-1 file (Stata): three records lose a value.
m1 <- l1
m1$yv[c(3, 50)] <- NA
m1$xv[100] <- NA
write_dta(m1, file.path(out, "m1.dta"), version = 12)
cc <- m1[complete.cases(m1), ]

# Base R's figures: per level the number of units and per variable mean and SD.
ref <- c(sprintf("N %d %d %d %d", nrow(l1), nrow(l2), nrow(l3), nrow(l4)))
stat <- function(level, d, vars)
  vapply(vars, function(v) sprintf("%d %s %.10f %.10f", level, v, mean(d[[v]]), sd(d[[v]])), "")
ref <- c(ref, stat(1, l1, c("yv", "xv")), stat(2, l2, "wv"), stat(3, l3, "zv"), stat(4, l4, c("v1", "v2")))
# Unit means of y and x of the first and the last level-2 unit.
um <- aggregate(cbind(yv, xv) ~ id4 + id3 + id2, data = l1, FUN = mean)
um <- um[order(um$id4, as.numeric(um$id3), as.numeric(um$id2)), ]
ref <- c(ref, sprintf("first %.10f %.10f", um$yv[1], um$xv[1]), sprintf("last %.10f %.10f", um$yv[nrow(um)], um$xv[nrow(um)]))
ref <- c(ref, sprintf("maxunit %d", max(n1per)))
ref <- c(ref, sprintf("missing %d %.10f %.10f", nrow(cc), mean(cc$yv), mean(cc$xv)))
writeLines(ref, file.path(out, "expected.txt"))
