# Makes tests/data/veq4/front/four.mdm: a small four-level MDM file (2 level-4 units, 2 level-3
# units in each, 2 level-2 units in each of those, 3 level-1 records in each level-2 unit) with
# numeric IDs, in the layout the MDM build writes. Run from the repository root:
#   Rscript tools/veq4/makefront.R
set.seed(4)
out <- file("tests/data/veq4/front/four.mdm", "wb")
i32 <- function(x) writeBin(as.integer(x), out, size = 4, endian = "little")
f64 <- function(x) writeBin(as.double(x), out, size = 8, endian = "little")
slot <- function(name) {
  s <- sprintf("%8s    ", name)   # right-justified in 8 columns, blank-padded to 12
  writeBin(c(charToRaw(s), as.raw(0)), out)
}
names <- list(c("Y", "X1", "X2"), c("Z1", "Z2"), c("W1"), c("V1"))
n <- lengths(names)
N4 <- 2; N3 <- 4; N2 <- 8; recs <- 3; N1 <- N2 * recs
l1 <- matrix(round(rnorm(N1 * n[1], 10, 2), 2), ncol = n[1])
l2 <- matrix(round(rnorm(N2 * n[2]), 2), ncol = n[2])
l3 <- matrix(round(rnorm(N3 * n[3]), 2), ncol = n[3])
l4 <- matrix(round(rnorm(N4 * n[4]), 2), ncol = n[4])
writeBin(charToRaw("SSVEQ4"), out)
f64(7.01)
i32(n); i32(c(N1, N2, N3, N4))
i32(0)        # missingflag
i32(1)        # deletenow
i32(0)        # MDM type
i32(-6)       # SPSS raw data, numeric IDs
i32(recs)     # largest level-2 unit
for (l in 1:4) { slot(sprintf("INTRCPT%d", l)); for (v in names[[l]]) slot(v) }
i32(260)
for (f in c("l1.sav", "l2.sav", "l3.sav", "l4.sav")) writeBin(c(charToRaw(f), raw(260 - nchar(f))), out)
f64(c(colMeans(l1), colMeans(l2), colMeans(l3), colMeans(l4)))
f64(rep(1:N4, each = N3 / N4))   # level-4 ID of each level-3 unit
f64(1:N3)                         # level-3 IDs
f64(t(l3))
f64(1:N4)
f64(t(l4))
i32(rep(N3 / N4, N4)); i32(rep(N2 / N3, N3))
for (j in 1:N2) {
  rows <- l1[((j - 1) * recs + 1):(j * recs), , drop = FALSE]
  i32(recs); f64(colMeans(rows)); f64(t(rows))
  f64(j); f64(ceiling(j / (N2 / N3)))
  f64(l2[j, ])
}
close(out)
