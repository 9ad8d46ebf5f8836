# Persons measured at up to four occasions, written in every raw kind NOKT builds from, and base
# R's figures of the build: counts, grand means, the occasion table (means over the persons
# measured at all four occasions, subject-invariance flags) and unit means.
#   level-2 file: P01..P24 sorted by ID, values W1 and W2; P10 has no level-1 records;
#   level-1 file, sorted by person: two records of P00, which the level-2 file lacks (one line
#     in the statistics file), then the records of the persons, each at one to four occasions
#     in occasion order; variables SCORE, TIME (occasion - 1, the same for everybody at an occasion),
#     XV, and the indicators O1..O4 (1 at the record's occasion, else 0).
# Kinds: ASCII (fixed format by sprintf), SPSS, Stata (release 12), SAS transport version 5
# (haven), SYSTAT (tools/common/rawdata/systat_writer.R); numeric-ID copies in SPSS (Pk -> k).
# Also: the level-1 file with a missing XV (Stata), the level-2 file with a missing W1 (SPSS),
# and the level-1 file cut short (SPSS, Stata).
# usage: Rscript tools/nokt/make_build_fixtures.R tests/data/nokt
suppressPackageStartupMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/nokt"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "common", "rawdata", "systat_writer.R"))
set.seed(20261217)

T <- 4
ids <- sprintf("P%02d", 1:24)
l2 <- data.frame(id = ids, w1 = round(rnorm(24, 50, 10), 3), w2 = as.numeric(rbinom(24, 1, 0.4)))
recs <- list()
for (p in setdiff(1:24, 10)) {
  occ <- if (runif(1) < 0.6) 1:T else sort(sample(1:T, sample(1:3, 1)))
  d <- data.frame(id = ids[p], occ = occ)
  recs[[length(recs) + 1]] <- d
}
l1 <- rbind(data.frame(id = "P00", occ = c(1, 2)), do.call(rbind, recs))
l1$score <- round(rnorm(nrow(l1), 20 + 2 * l1$occ, 3), 3)
l1$time <- l1$occ - 1
l1$xv <- round(rnorm(nrow(l1), 1, 0.5), 3)
for (t in 1:T) l1[[sprintf("o%d", t)]] <- as.numeric(l1$occ == t)
l1$occ <- NULL
vars1 <- c("score", "time", "xv", "o1", "o2", "o3", "o4")

# ASCII: the ID in an A4 field, values in F10.3.
fw <- function(d, vals, file) {
  lines <- do.call(paste0, c(list(sprintf("%4s", d$id)), lapply(vals, function(v) sprintf("%10.3f", d[[v]]))))
  writeLines(lines, file.path(out, file))
}
fw(l1, vars1, "l1.dat")
fw(l2, c("w1", "w2"), "l2.dat")
sets <- list(l1, l2)
for (k in 1:2) {
  d <- sets[[k]]
  write_sav(d, file.path(out, sprintf("l%d.sav", k)), compress = if (k == 1) "byte" else "none")
  write_dta(d, file.path(out, sprintf("l%d.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("l%d.xpt", k)), version = 5)
  s <- d
  names(s)[names(s) == "id"] <- "id$"
  write_systat(file.path(out, sprintf("l%d.sys", k)), s, double = TRUE)
}
num <- function(d) { d$id <- as.numeric(sub("P", "", d$id)); d }
write_sav(num(l1), file.path(out, "n1.sav"), compress = "byte")
write_sav(num(l2), file.path(out, "n2.sav"), compress = "byte")
m1 <- l1; m1$xv[7] <- NA
write_dta(m1, file.path(out, "m1.dta"), version = 12)
m2 <- l2; m2$w1[3] <- NA
write_sav(m2, file.path(out, "m2.sav"), compress = "none")
full <- readBin(file.path(out, "l1.dta"), "raw", file.info(file.path(out, "l1.dta"))$size)
writeBin(full[seq_len(length(full) - 60)], file.path(out, "cut1.dta"))
full <- readBin(file.path(out, "l1.sav"), "raw", file.info(file.path(out, "l1.sav"))$size)
writeBin(full[seq_len(length(full) - 100)], file.path(out, "cut1.sav"))

# Base R's figures. The records and persons the build keeps: level-1 records of persons in the
# level-2 file, persons with records.
k1 <- l1[l1$id %in% l2$id, ]
k2 <- l2[l2$id %in% k1$id, ]
nj <- table(factor(k1$id, levels = k2$id))
ref <- sprintf("N %d %d %d %d", nrow(k1), nrow(k2), T, max(nj))
stat <- function(level, d, vars)
  vapply(vars, function(v) sprintf("%d %s %.10f %.10f", level, v, mean(d[[v]]), sd(d[[v]])), "")
ref <- c(ref, stat(1, k1, vars1), stat(2, k2, c("w1", "w2")))
# The occasion table over the complete persons: each record at its last non-zero indicator.
comp <- k1[k1$id %in% names(nj)[nj == T], ]
L <- length(unique(comp$id))
ind <- as.matrix(comp[, sprintf("o%d", 1:T)])
comp$t <- apply(ind, 1, function(r) if (any(r != 0)) max(which(r != 0)) else 1)
flags <- c(1)
for (v in vars1) {
  vs <- vapply(1:T, function(t) { z <- comp[[v]][comp$t == t]; if (L < 2) 0 else var(z) }, 0)
  flags <- c(flags, as.integer(all(abs(vs) <= 1e-6)))
}
ref <- c(ref, sprintf("complete %d", L), paste("flags", paste(flags, collapse = " ")))
for (t in 1:T) ref <- c(ref, paste(sprintf("occ%d", t),
  paste(sprintf("%.10f", c(1, vapply(vars1, function(v) sum(comp[[v]][comp$t == t]) / L, 0))), collapse = " ")))
um <- aggregate(k1[, vars1], by = list(id = k1$id), FUN = mean)
ref <- c(ref, paste("first", um$id[1], nj[[1]], paste(sprintf("%.10f", unlist(um[1, vars1])), collapse = " ")),
         paste("last", um$id[nrow(um)], nj[[length(nj)]], paste(sprintf("%.10f", unlist(um[nrow(um), vars1])), collapse = " ")))
ref <- c(ref, paste("nj", paste(as.integer(nj), collapse = " ")))
writeLines(ref, file.path(out, "expected.txt"))
