# Reads every VEQ4 residual-file golden (tests/data/veq4/golden/resid, written by
# veq4/tests/resid4_kinds_test.cpp) back as its package would and stores R's view of the records
# next to it (<case>_<file>.csv: one line per record, values with up to 10 significant digits,
# character IDs without blanks, a value below -1e34 or a package missing value as NA), which the
# test compares with the values worked out by hand.
#   SPSS: haven::read_sav, cross-checked against foreign::read.spss and against PSPP's own
#         translation of the file to CSV (SAVE TRANSLATE);
#   Stata: haven::read_dta, cross-checked against foreign::read.dta;
#   free format: read.csv with its header line;
#   SYSTAT and SAS: the data lines by their fixed fields (12-place IDs, a 10-place count on the ID
#         line of levels 2 to 4, 11-place values seven to a line).
# Run from the repository root:  Rscript tools/veq4/residread.R > tools/veq4/residread.log 2>&1
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- "tests/data/veq4/golden/resid"
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-70s %s\n", what, if (isTRUE(ok)) "ok" else "FAILED"))
  if (!isTRUE(ok)) failures <<- failures + 1
}
fmt <- function(v) {
  if (is.character(v)) return(trimws(v))
  v <- as.numeric(v)
  v[!is.na(v) & v < -1e34] <- NA
  ifelse(is.na(v), "NA", sprintf("%.10g", v))
}
writeview <- function(d, path) {
  cols <- lapply(d, fmt)
  writeLines(do.call(paste, c(cols, sep = ",")), path)
}
same <- function(a, b) {
  a <- as.data.frame(lapply(a, fmt)); b <- as.data.frame(lapply(b, fmt))
  names(a) <- NULL; names(b) <- NULL
  identical(dim(a), dim(b)) && all(as.matrix(a) == as.matrix(b))
}
split11 <- function(t) if (nchar(t) == 0) character(0) else {
  # A value wider than its field (the missing-value code) runs on to its decimals.
  out <- character(0)
  while (nchar(t) > 0) {
    n <- if (grepl("^-1000000000000000042420637374017961984", trimws(t, "left"))) regexpr("\\.[0-9]+", t) + 5 else 11
    out <- c(out, substr(t, 1, n)); t <- substring(t, n + 1)
  }
  out
}
fixedrecords <- function(lines, nids, count, linesper) {
  recs <- list()
  for (s in seq(1, length(lines), by = linesper)) {
    first <- lines[s]
    pos <- 1
    vals <- character(0)
    for (k in seq_len(nids)) { vals <- c(vals, substr(first, pos, pos + 11)); pos <- pos + 12 }
    if (count) { vals <- c(vals, substr(first, pos, pos + 9)); pos <- pos + 10 }
    vals <- c(vals, split11(substring(first, pos)))
    for (l in seq_len(linesper - 1)) vals <- c(vals, split11(lines[s + l]))
    recs[[length(recs) + 1]] <- vals
  }
  d <- as.data.frame(do.call(rbind, recs), stringsAsFactors = FALSE)
  for (j in seq_along(d)) if (j > nids) d[[j]] <- as.numeric(d[[j]]) else d[[j]] <- trimws(d[[j]])
  d
}
datalines <- function(path, start, end) {
  l <- readLines(path)
  a <- which(l == start)[1]
  b <- which(l == end)
  b <- b[b > a][1]
  l[(a + 1):(b - 1)]
}
# Lines of a record: the ID line, then one line per EB, PV and chosen-variable list.
layout <- list(resfil1 = list(nids = 3, count = FALSE, linesper = 4),
               resfil2 = list(nids = 3, count = TRUE, linesper = 6),
               resfil3 = list(nids = 2, count = TRUE, linesper = 4),
               resfil4 = list(nids = 1, count = TRUE, linesper = 4))
for (ids in c("chr", "num")) for (file in names(layout)) {
  lay <- layout[[file]]
  cat(sprintf("%s %s\n", file, ids))
  views <- list()
  p <- file.path(dir, sprintf("free_%s_%s.dat", ids, file))
  cc <- if (ids == "chr") setNames(rep("character", lay$nids), c("L4ID", "L3ID", "L2ID")[seq_len(lay$nids)]) else NA
  views$free <- read.csv(p, colClasses = cc, na.strings = ".")
  views$systat <- fixedrecords(datalines(file.path(dir, sprintf("systat_%s_%s.cmd", ids, file)), "RUN", "~"),
                               lay$nids, lay$count, lay$linesper)
  views$sas <- fixedrecords(datalines(file.path(dir, sprintf("sas_%s_%s.sas", ids, file)), "cards;", ";"),
                            lay$nids, lay$count, lay$linesper)
  sav <- file.path(dir, sprintf("spss_%s_%s.sav", ids, file))
  views$spss <- as.data.frame(read_sav(sav, user_na = FALSE))
  fs <- suppressWarnings(read.spss(sav, to.data.frame = TRUE, use.missings = TRUE, trim_values = TRUE, reencode = FALSE))
  check(same(views$spss, fs), "foreign::read.spss reads what haven::read_sav reads")
  csv <- tempfile(fileext = ".csv"); sps <- tempfile(fileext = ".sps")
  writeLines(c(sprintf("GET FILE='%s'.", normalizePath(sav)),
               sprintf("SAVE TRANSLATE /OUTFILE='%s' /TYPE=CSV /FIELDNAMES /REPLACE.", csv)), sps)
  ok <- system2("pspp", c("-b", sps), stdout = FALSE, stderr = FALSE) == 0
  check(ok && same(views$spss, read.csv(csv)), "PSPP's CSV translation holds the same records")
  unlink(c(csv, sps))
  dta <- file.path(dir, sprintf("stata_%s_%s.dta", ids, file))
  views$stata <- as.data.frame(read_dta(dta))
  check(same(views$stata, read.dta(dta)), "foreign::read.dta reads what haven::read_dta reads")
  check(identical(names(views$free), names(views$stata)), "free-format header names the Stata columns")
  cat("  free names:", names(views$free), "\n")
  cat("  SPSS names:", names(views$spss), "\n")
  cat("  SPSS short names:", names(fs), "\n")
  cat("  Stata names:", names(views$stata), "\n")
  for (k in names(views)) writeview(views[[k]], file.path(dir, sprintf("%s_%s_%s.csv", k, ids, file)))
}
cat(sprintf("%d failure(s)\n", failures))
