# Persons measured at up to four occasions, in groups, written in every raw kind NOKT2 builds
# from, and base R's figures of the build: counts, grand means of the three levels, the occasion
# table (means over the persons measured at all four occasions, subject-invariance flags), the
# persons' record counts and the groups kept.
#   level-3 file: groups G01..G07 sorted, values Z1, Z2; G05 has no persons (dropped); G03 is
#     missing from it, so its persons are reported and left out;
#   level-2 file: persons (group, person) sorted, values W1, W2; one person has no level-1 records;
#   level-1 file, sorted by group and person: the records of each person at one to four
#     occasions, plus two records of a person the level-2 file lacks (skipped); variables SCORE,
#     TIME (occasion - 1), XV and the indicators O1..O4.
# Kinds: ASCII (fixed format by sprintf), SPSS, Stata (release 12), SAS transport version 5
# (haven), SYSTAT (tools/common/rawdata/systat_writer.R); numeric-ID copies in SPSS
# (G0k -> k, P0m -> m). Also a numeric level-3 file out of order (u3.sav).
# usage: Rscript tools/nokt2/make_build_fixtures.R tests/data/nokt2
suppressPackageStartupMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/nokt2"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "common", "rawdata", "systat_writer.R"))
set.seed(20261218)

T <- 4
gids <- sprintf("G%02d", 1:7)
l3 <- data.frame(gid = gids, z1 = round(rnorm(7, 10, 2), 3), z2 = as.numeric(rbinom(7, 1, 0.5)))
l3 <- l3[l3$gid != "G03", ]
persons <- do.call(rbind, lapply(setdiff(1:7, 5), function(g)
  data.frame(gid = gids[g], pid = sprintf("P%03d", g * 10 + 1:sample(3:5, 1)))))
l2 <- data.frame(persons, w1 = round(rnorm(nrow(persons), 50, 10), 3), w2 = as.numeric(rbinom(nrow(persons), 1, 0.4)))
nolevel1 <- l2$pid[4]
recs <- list()
for (k in seq_len(nrow(l2))) {
  if (l2$pid[k] == nolevel1) next
  occ <- if (runif(1) < 0.6) 1:T else sort(sample(1:T, sample(1:3, 1)))
  recs[[length(recs) + 1]] <- data.frame(gid = l2$gid[k], pid = l2$pid[k], occ = occ)
}
l1 <- do.call(rbind, recs)
l1 <- rbind(l1, data.frame(gid = "G02", pid = "P999", occ = c(1, 2)))
l1 <- l1[order(l1$gid, l1$pid), ]
l1$score <- round(rnorm(nrow(l1), 20 + 2 * l1$occ, 3), 3)
l1$time <- l1$occ - 1
l1$xv <- round(rnorm(nrow(l1), 1, 0.5), 3)
for (t in 1:T) l1[[sprintf("o%d", t)]] <- as.numeric(l1$occ == t)
l1$occ <- NULL
rownames(l1) <- NULL
vars1 <- c("score", "time", "xv", "o1", "o2", "o3", "o4")

# ASCII: the group ID in an A3 field, the person ID in A4, values in F10.3.
fw <- function(d, idcols, vals, file) {
  ids <- lapply(idcols, function(c) sprintf(if (c == "gid") "%3s" else "%4s", d[[c]]))
  lines <- do.call(paste0, c(ids, lapply(vals, function(v) sprintf("%10.3f", d[[v]]))))
  writeLines(lines, file.path(out, file))
}
fw(l1, c("gid", "pid"), vars1, "l1.dat")
fw(l2, c("gid", "pid"), c("w1", "w2"), "l2.dat")
fw(l3, "gid", c("z1", "z2"), "l3.dat")
sets <- list(l1, l2, l3)
for (k in 1:3) {
  d <- sets[[k]]
  write_sav(d, file.path(out, sprintf("l%d.sav", k)), compress = if (k == 1) "byte" else "none")
  write_dta(d, file.path(out, sprintf("l%d.dta", k)), version = 12)
  write_xpt(d, file.path(out, sprintf("l%d.xpt", k)), version = 5)
  s <- d
  names(s)[names(s) == "gid"] <- "gid$"
  names(s)[names(s) == "pid"] <- "pid$"
  write_systat(file.path(out, sprintf("l%d.sys", k)), s, double = TRUE)
}
num <- function(d) {
  d$gid <- as.numeric(sub("G", "", d$gid))
  if (!is.null(d$pid)) d$pid <- as.numeric(sub("P", "", d$pid))
  d
}
for (k in 1:3) write_sav(num(sets[[k]]), file.path(out, sprintf("n%d.sav", k)), compress = "byte")
u3 <- num(l3)
u3 <- u3[c(2, 1, 3:nrow(u3)), ]
write_sav(u3, file.path(out, "u3.sav"), compress = "none")

# Base R's figures. The persons the build keeps: in the level-2 file, with level-1 records, in a
# group of the level-3 file; the records: theirs.
key <- function(d) paste(d$gid, d$pid)
k2 <- l2[key(l2) %in% key(l1) & l2$gid %in% l3$gid, ]
k1 <- l1[key(l1) %in% key(k2), ]
k3 <- l3[l3$gid %in% k2$gid, ]
nj <- as.integer(table(factor(key(k1), levels = key(k2))))
ref <- sprintf("N %d %d %d %d %d", nrow(k1), nrow(k2), nrow(k3), T, max(nj))
stat <- function(level, d, vars)
  vapply(vars, function(v) sprintf("%d %s %.10f %.10f", level, v, mean(d[[v]]), sd(d[[v]])), "")
ref <- c(ref, stat(1, k1, vars1), stat(2, k2, c("w1", "w2")), stat(3, k3, c("z1", "z2")))
comp <- k1[key(k1) %in% key(k2)[nj == T], ]
L <- nrow(comp) / T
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
ref <- c(ref, paste("nj", paste(nj, collapse = " ")))
ref <- c(ref, paste("groups", paste(k3$gid, collapse = " ")))
ref <- c(ref, paste("persons", paste(k2$pid, collapse = " ")))
writeLines(ref, file.path(out, "expected.txt"))
