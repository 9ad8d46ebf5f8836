# Expected bytes of known-variance MDM files, written with writeBin from the file layout (not
# from the program), for hand-made raw files; then read back with readBin as a check.
# Run by hand from the repository root:  Rscript tools/veq2/vknown/vknown_mdm.R
# Writes tests/data/veq2/vknown/hand_{n2,n0,empty}.{dat,mdm}.
out <- "tests/data/veq2/vknown"
slot <- function(s) c(charToRaw(s), as.raw(0))             # 12 characters and a zero
name8 <- function(s) slot(sprintf("%8s    ", toupper(s)))   # right-justified in 8, padded to 12
id12 <- function(s) slot(sprintf("%12s", toupper(trimws(s))))

writemdm <- function(path, n1, n2, names1, names2, ids, rows) {
  con <- file(path, "wb")
  writeBin(charToRaw("SSVEQ2"), con)
  writeBin(7.01, con, size = 4, endian = "little")
  # n1, n2, N, J, missingflag, deletenow (template default: now), mdmtype, spatialflag,
  # rawdatatype (1: known variances), maxunitsize
  writeBin(as.integer(c(n1, n2, 0, length(ids), 0, 1, 0, 0, 1, 1)), con, size = 4, endian = "little")
  writeBin(slot("INTRCPT1    "), con)
  for (s in names1) writeBin(name8(s), con)
  writeBin(slot("INTRCPT2    "), con)
  for (s in names2) writeBin(name8(s), con)
  for (j in seq_along(ids)) {
    writeBin(id12(ids[j]), con)
    writeBin(as.double(rows[[j]]), con, size = 8, endian = "little")
  }
  close(con)
}

readmdm <- function(path) {
  con <- file(path, "rb"); on.exit(close(con))
  magic <- rawToChar(readBin(con, "raw", 6))
  version <- readBin(con, "double", size = 4, endian = "little")
  h <- readBin(con, "integer", 10, size = 4, endian = "little")
  n1 <- h[1]; n2 <- h[2]; J <- h[4]
  nm <- function() rawToChar(readBin(con, "raw", 13)[1:12])
  names1 <- replicate(n1 + 1, nm()); names2 <- replicate(n2 + 1, nm())
  recs <- lapply(seq_len(J), function(j) list(id = nm(),
    values = readBin(con, "double", n1 + n1 * (n1 + 1) / 2 + n2, size = 8, endian = "little")))
  list(magic = magic, version = version, header = h, names1 = names1, names2 = names2, recs = recs)
}

# Two statistics, one level-2 value: each case holds 2 + 3 + 1 values after the ID.
n2rows <- list(c(1.5, -0.5, 0.2, 0.05, 0.3, 2.0), c(0.7, 0.1, 0.1, 0.0, 0.4, -1.0))
writeLines(c("A1    1.500  -0.500   0.200   0.050   0.300   2.000",
             "B22   0.700   0.100   0.100   0.000   0.400  -1.000"), file.path(out, "hand_n2.dat"))
writemdm(file.path(out, "hand_n2.mdm"), 2, 1, c("D1", "D2"), "W", c("A1", "B22"), n2rows)
# No statistics: each case holds the ID and the level-2 values.
n0rows <- list(c(1, 2), c(3, 4), c(5.25, -6))
writeLines(c("X1     1.000   2.000", "X2     3.000   4.000", "X3     5.250  -6.000"), file.path(out, "hand_n0.dat"))
writemdm(file.path(out, "hand_n0.mdm"), 0, 2, character(0), c("P", "Q"), c("X1", "X2", "X3"), n0rows)
# An empty raw file: J = 0 and no records.
writeLines(character(0), file.path(out, "hand_empty.dat"))
writemdm(file.path(out, "hand_empty.mdm"), 1, 1, "D1", "W", character(0), list())

for (f in c("hand_n2.mdm", "hand_n0.mdm", "hand_empty.mdm")) str(readmdm(file.path(out, f)))
