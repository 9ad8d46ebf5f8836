# The imputation state file of VEQ3 as run 0 leaves it, made with R's own binary writer:
# the int32 count 1, then 128 success flags of one byte, all 0 (little-endian).
# Run: Rscript tools/veq3/veq3_statefile.R  (writes tests/data/veq3/mixyzzy_run0.dat)
out <- file("tests/data/veq3/mixyzzy_run0.dat", "wb")
writeBin(1L, out, size = 4, endian = "little")
writeBin(raw(128), out)
close(out)
# Read it back the way an independent reader would.
inp <- file("tests/data/veq3/mixyzzy_run0.dat", "rb")
count <- readBin(inp, "integer", n = 1, size = 4, endian = "little")
flags <- readBin(inp, "raw", n = 200)
close(inp)
stopifnot(count == 1L, length(flags) == 128L, all(flags == as.raw(0)))
