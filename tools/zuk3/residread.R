# Reads every ZUK3 residual-file golden (tests/data/zuk3/golden/resid, written by
# zuk3/tests/resid_kinds_test.cpp) back as its package would and stores R's view of it next to
# it (<case>_<file>.csv: the column names, then one line per record, values with up to 10
# significant digits, character IDs without blanks, a value below -1e34 or a package missing
# value as NA), which the test compares with the names and values worked out by hand.
#   SPSS: haven::read_sav (long names), cross-checked against foreign::read.spss and against
#         PSPP's own translation of the file to CSV (SAVE TRANSLATE);
#   Stata: haven::read_dta, cross-checked against foreign::read.dta;
#   SYSTAT and SAS: the names of the INPUT list, and the data lines by their fixed fields
#         (12-place IDs, 5-place counts, 11-place values).
# Run from the repository root:  Rscript tools/zuk3/residread.R > tools/zuk3/residread.log 2>&1
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- "tests/data/zuk3/golden/resid"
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
writeview <- function(d, names, path) {
  cols <- lapply(d, fmt)
  writeLines(c(paste(names, collapse = ","), do.call(paste, c(cols, sep = ","))), path)
}
same <- function(a, b) {
  a <- as.data.frame(lapply(a, fmt)); b <- as.data.frame(lapply(b, fmt))
  names(a) <- NULL; names(b) <- NULL
  identical(dim(a), dim(b)) && all(as.matrix(a) == as.matrix(b))
}
# Fixed-field data lines: the first line of a record holds the IDs (12 places each), the count
# (5 places) when there is one and 11-place values; every further line 11-place values.
fixedrecords <- function(lines, nids, count, linesper) {
  recs <- list()
  for (s in seq(1, length(lines), by = linesper)) {
    first <- lines[s]
    pos <- 1
    vals <- character(0)
    for (k in seq_len(nids)) { vals <- c(vals, substr(first, pos, pos + 11)); pos <- pos + 12 }
    if (count) { vals <- c(vals, substr(first, pos, pos + 4)); pos <- pos + 5 }
    rest <- substring(first, pos)
    split11 <- function(t) if (nchar(t) == 0) character(0) else {
      # A value wider than its field (the missing-value code) stands alone on its line's end.
      out <- character(0)
      while (nchar(t) > 0) {
        n <- if (grepl("^-1000000000000000042420637374017961984", trimws(t, "left"))) regexpr("\\.[0-9]+", t) + 5 else 11
        out <- c(out, substr(t, 1, n)); t <- substring(t, n + 1)
      }
      out
    }
    vals <- c(vals, split11(rest))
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
# The names of the INPUT list: between "INPUT (" and the format list, "$" marking a text ID.
inputnames <- function(path, close) {
  t <- paste(readLines(path), collapse = "\n")
  a <- regexpr("INPUT (", t, fixed = TRUE) + 7
  b <- regexpr(close, t, fixed = TRUE) - 1
  n <- strsplit(gsub("\\$", "", substr(t, a, b)), "[ ,\n]+")[[1]]
  n[n != ""]
}
layout <- list(resfil1 = list(nids = 3, count = FALSE, linesper = 5),
               resrow = list(nids = 1, count = TRUE, linesper = 4),
               rescol = list(nids = 2, count = TRUE, linesper = 4),
               resclus = list(nids = 1, count = TRUE, linesper = 4))
for (ids in c("chr", "num")) for (file in names(layout)) {
  lay <- layout[[file]]
  cat(sprintf("%s %s\n", file, ids))
  views <- list(); vnames <- list()
  p <- file.path(dir, sprintf("systat_%s_%s.cmd", ids, file))
  views$systat <- fixedrecords(datalines(p, "RUN", "~"), lay$nids, lay$count, lay$linesper)
  vnames$systat <- inputnames(p, "),(")
  p <- file.path(dir, sprintf("sas_%s_%s.sas", ids, file))
  views$sas <- fixedrecords(datalines(p, "cards;", ";"), lay$nids, lay$count, lay$linesper)
  vnames$sas <- inputnames(p, ") (")
  check(ncol(views$systat) == length(vnames$systat), "SYSTAT: a name for every field")
  check(ncol(views$sas) == length(vnames$sas), "SAS: a name for every field")
  sav <- file.path(dir, sprintf("spss_%s_%s.sav", ids, file))
  views$spss <- as.data.frame(read_sav(sav, user_na = FALSE))
  vnames$spss <- names(views$spss)
  fs <- suppressWarnings(read.spss(sav, to.data.frame = TRUE, use.missings = TRUE, trim_values = TRUE, reencode = FALSE))
  check(same(views$spss, fs), "foreign::read.spss reads what haven::read_sav reads")
  check(identical(names(fs), vnames$spss), "foreign::read.spss reads the same names")
  csv <- tempfile(fileext = ".csv"); sps <- tempfile(fileext = ".sps")
  writeLines(c(sprintf("GET FILE='%s'.", normalizePath(sav)),
               sprintf("SAVE TRANSLATE /OUTFILE='%s' /TYPE=CSV /FIELDNAMES /MISSING=RECODE /REPLACE.", csv)), sps)
  ok <- system2("pspp", c("-b", sps), stdout = FALSE, stderr = FALSE) == 0
  pc <- if (ok) read.csv(csv, na.strings = c("", "NA")) else NULL
  check(ok && same(views$spss, pc), "PSPP's CSV translation holds the same records")
  # PSPP shows the short names of a file without long names in lower case.
  check(ok && identical(toupper(names(pc)), toupper(vnames$spss)), "PSPP reads the same names")
  unlink(c(csv, sps))
  dta <- file.path(dir, sprintf("stata_%s_%s.dta", ids, file))
  views$stata <- as.data.frame(read_dta(dta))
  vnames$stata <- names(views$stata)
  fd <- read.dta(dta)
  check(same(views$stata, fd), "foreign::read.dta reads what haven::read_dta reads")
  check(identical(names(fd), vnames$stata), "foreign::read.dta reads the same names")
  for (k in names(views)) {
    cat(sprintf("  %-7s names: %s\n", k, paste(vnames[[k]], collapse = " ")))
    writeview(views[[k]], vnames[[k]], file.path(dir, sprintf("%s_%s_%s.csv", k, ids, file)))
  }
}
cat(sprintf("%d failure(s)\n", failures))
