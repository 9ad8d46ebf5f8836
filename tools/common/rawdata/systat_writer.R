# SYSTAT, from the file layout: a header record (marks 75 and 6, NV, 1 for a rectangular file, T, mark 6),
# comment records of 72 characters up to one of 72 "$" and the header repeated with the real
# T (T = 0 in the first header announces them), name records of 12 characters (a string
# variable has "$" in column 9), then one record per case holding the numbers in dictionary
# order, then the strings (12 characters each), and a closing byte 0x82. A case of 128 bytes
# or more is continued over pieces of 128 bytes joined by two-byte length words.
write_systat <- function(path, df, double = TRUE, comments = "made by the test writer") {
  con <- file(path, "wb"); on.exit(close(con))
  isstr <- grepl("\\$", names(df))
  nv <- ncol(df)
  mark <- function(n) writeBin(as.raw(n), con)
  i16 <- function(v) writeBin(as.integer(v), con, size = 2, endian = "little")
  tt <- if (double) 2 else 1
  mark(75); mark(6); i16(nv); i16(1); i16(if (length(comments)) 0 else tt); mark(6)
  if (length(comments)) {
    for (ln in c(comments, strrep("$", 72))) {
      mark(72); writeBin(charToRaw(formatC(ln, width = -72)), con); mark(72)
    }
    mark(6); i16(nv); i16(1); i16(tt); mark(6)
  }
  for (j in seq_len(nv)) {
    nm <- names(df)[j]
    lab <- if (isstr[j]) paste0(formatC(sub("\\$", "", nm), width = -8), "$   ") else formatC(nm, width = -12)
    mark(12); writeBin(charToRaw(lab), con); mark(12)
  }
  for (r in seq_len(nrow(df))) {
    bytes <- raw(0)
    for (j in which(!isstr)) {
      v <- df[[j]][r]
      if (is.na(v)) v <- -1e36
      bytes <- c(bytes, writeBin(as.double(v), raw(), size = if (double) 8 else 4, endian = "little"))
    }
    for (j in which(isstr)) bytes <- c(bytes, charToRaw(formatC(df[[j]][r], width = -12)))
    n <- length(bytes)
    if (n < 128) {
      mark(n); writeBin(bytes, con); mark(n)
    } else {
      pieces <- split(bytes, ceiling(seq_along(bytes) / 128))
      np <- length(pieces)
      mark(0x81)
      for (k in seq_len(np)) {
        writeBin(pieces[[k]], con)
        if (k < np) {
          nxt <- length(pieces[[k + 1]])
          mark(0x81); mark(if (k + 1 < np) 0x81 else nxt)
        } else mark(length(pieces[[k]]))
      }
    }
  }
  mark(0x82)
}
