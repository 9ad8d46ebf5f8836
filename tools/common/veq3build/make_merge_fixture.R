# Fixture of the three-level MDM build: ASCII level-1, level-2 and level-3 files with character
# IDs, and the result of merging them in R (units, counts, unit means, grand means and the
# statistics file with its tables), for deletion of records with missing values now and at
# analysis time.
# usage: Rscript tools/common/veq3build/make_merge_fixture.R tests/data/common/veq3build
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/common/veq3build"
set.seed(20261217)
invisible(Sys.setlocale("LC_COLLATE", "C"))

# Level-3 units: one ("K9") that no level-2 unit refers to.
l3 <- data.frame(id3 = c("K1", "K2", "K3", "K4", "K5", "K6", "K9"), stringsAsFactors = FALSE)
l3$z1 <- round(runif(nrow(l3), 0, 10), 2)
l3$z2 <- round(rnorm(nrow(l3), 50, 5), 2)
# Level-2 units: IDs of different lengths; "K7" and "K8" are absent from the level-3 file (two
# units of K7 in a row, then one of K8); "k2"/"b12" written in lower case in the level-1 file.
l2 <- data.frame(id3 = c(rep("K1", 4), rep("K2", 4), rep("K3", 3), rep("K4", 4), rep("K5", 3), rep("K6", 4),
                         "K7", "K7", "K8"),
                 id2 = c("A1", "A10", "A2", "B", "B12", "B3", "C1", "C2", "A1", "D", "E5",
                         "F1", "F2", "F3", "F4", "G1", "G2", "G3", "H1", "H2", "H3", "H4",
                         "Q1", "Q2", "Q3"), stringsAsFactors = FALSE)
l2$w1 <- round(runif(nrow(l2), -3, 3), 2)
# A level-2 unit with no level-1 records (K3/E5) and level-1 records of a unit with no level-2
# record (K4/F9).
l1 <- NULL
for (j in seq_len(nrow(l2))) {
  if (l2$id3[j] == "K3" && l2$id2[j] == "E5") next
  n <- sample(2:7, 1)
  l1 <- rbind(l1, data.frame(id3 = l2$id3[j], id2 = l2$id2[j], x1 = round(rnorm(n, 10, 3), 2),
                             x2 = round(runif(n, 0, 1), 2), stringsAsFactors = FALSE))
}
l1 <- rbind(l1, data.frame(id3 = "K4", id2 = "F9", x1 = c(1.5, 2.5), x2 = c(0.1, 0.2)))
# Missing values (-99): single values, whole records, and a unit whose every record is missing.
miss <- sample(nrow(l1), 12)
l1$x1[miss[1:5]] <- -99
l1$x2[miss[6:9]] <- -99
l1$x1[miss[10:12]] <- -99
l1$x2[miss[10:12]] <- -99
h2 <- l1$id3 == "K6" & l1$id2 == "H2"
l1$x1[h2] <- -99
l1$x2[h2] <- -99
key <- function(a, b) paste(toupper(a), toupper(b), sep = "\001")
l1 <- l1[order(key(l1$id3, l1$id2)), ]
l2 <- l2[order(key(l2$id3, l2$id2)), ]
l3 <- l3[order(toupper(l3$id3)), ]
# Lower case in the level-1 file (matched without regard to case).
lc <- l1$id2 == "B12"
l1$id3[lc] <- "k2"
l1$id2[lc] <- "b12"

fmt4 <- function(s) formatC(s, width = -4)
writeLines(sprintf("%s%s%8.2f%8.2f", fmt4(l1$id3), fmt4(l1$id2), l1$x1, l1$x2), file.path(out, "l1.dat"))
writeLines(sprintf("%s%s%8.2f", fmt4(l2$id3), fmt4(l2$id2), l2$w1), file.path(out, "l2.dat"))
writeLines(sprintf("%s%8.2f%8.2f", fmt4(l3$id3), l3$z1, l3$z2), file.path(out, "l3.dat"))

# Names as the statistics table prints them: eight places right-justified, four blanks.
slot <- function(n) paste0(formatC(toupper(n), width = 8), "    ")
table <- function(level, names, m) {
  s <- sprintf("\n                      LEVEL-%1d DESCRIPTIVE STATISTICS", level)
  s <- paste0(s, "\n\n VARIABLE NAME       N       MEAN         SD         MINIMUM      MAXIMUM\n")
  for (k in seq_along(names)) {
    v <- m[[k]]
    v <- v[!is.na(v)]
    sdv <- if (length(v) >= 2) sd(v) else 0
    s <- paste0(s, sprintf("  %12s    %6d    %7.2f    %7.2f    %9.2f    %9.2f\n", slot(names[k]), length(v),
                           mean(v), sdv, min(v), max(v)))
  }
  paste0(s, "\n")
}

merge3 <- function(deletenow) {
  d <- l1
  d$x1[d$x1 == -99] <- NA
  d$x2[d$x2 == -99] <- NA
  nmiss <- is.na(d$x1) + is.na(d$x2)
  drop <- nmiss == 2 | (nmiss > 0 & deletenow)
  d <- d[!drop, ]
  msgs <- character(0)
  units <- NULL
  lastbad <- NULL
  for (j in seq_len(nrow(l2))) {
    a <- toupper(l2$id3[j]); b <- toupper(l2$id2[j])
    recs <- d[toupper(d$id3) == a & toupper(d$id2) == b, ]
    had <- any(toupper(l1$id3) == a & toupper(l1$id2) == b)
    if (!had) next
    if (nrow(recs) == 0) {
      msgs <- c(msgs, sprintf("Level-2 group %s has inadequate data", b))
      next
    }
    if (!(a %in% toupper(l3$id3))) {
      if (is.null(lastbad) || lastbad != a) msgs <- c(msgs, sprintf(" Group %s not in level-3 file.", a))
      lastbad <- a
      next
    }
    units <- rbind(units, data.frame(id3 = a, id2 = b, n = nrow(recs),
                                     m1 = sum(recs$x1, na.rm = TRUE) / nrow(recs),
                                     m2 = sum(recs$x2, na.rm = TRUE) / nrow(recs), w1 = l2$w1[j]))
    attr(units, "recs") <- c(attr(units, "recs"), list(recs))
  }
  recs <- do.call(rbind, attr(units, "recs"))
  k3 <- l3[toupper(l3$id3) %in% units$id3, ]
  list(units = units, recs = recs, l3 = k3, msgs = msgs)
}

for (deletenow in c(TRUE, FALSE)) {
  r <- merge3(deletenow)
  tag <- if (deletenow) "now" else "analysis"
  u <- r$units
  ref <- c(sprintf("counts %d %d %d %d", sum(u$n), nrow(u), nrow(r$l3), max(u$n)),
           sprintf("flags 1 %d", as.integer(deletenow)),
           sprintf("missing %d", sum(is.na(r$recs$x1)) + sum(is.na(r$recs$x2))),
           sprintf("grand1 %.17g %.17g", mean(r$recs$x1, na.rm = TRUE), mean(r$recs$x2, na.rm = TRUE)),
           sprintf("grand2 %.17g", mean(u$w1)),
           sprintf("grand3 %.17g %.17g", mean(r$l3$z1), mean(r$l3$z2)),
           sprintf("unit %s %s %d %.17g %.17g %.17g", u$id3, u$id2, u$n, u$m1, u$m2, u$w1),
           sprintf("level3 %s %.17g %.17g", toupper(r$l3$id3), r$l3$z1, r$l3$z2))
  writeLines(ref, file.path(out, paste0("merge_", tag, ".ref")))
  sts <- paste0(paste0(r$msgs, "\n", collapse = ""),
                table(1, c("x1", "x2"), list(r$recs$x1, r$recs$x2)),
                table(2, "w1", list(u$w1)),
                table(3, c("z1", "z2"), list(r$l3$z1, r$l3$z2)),
                "MDM template:  tmpl.mdmt\nMDM file name: out.mdm\n",
                "Date:          Jan 2, 2026\nTime:          03:04:05\n")
  cat(sts, file = file.path(out, paste0("merge_", tag, ".sts")))
}
