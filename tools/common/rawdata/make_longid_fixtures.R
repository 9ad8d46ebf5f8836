# Writes the raw files of the long-ID build tests: three units whose character IDs differ only in
# their last place, of 12 places (the widest ID a unit can have), 13 places and 20 places, in
# every statistics-package kind the build reads with string IDs (independent writers: haven).
# Cut to 12 places the IDs of 13 or 20 places would all be one. The 12-place IDs are also
# written to SPSS files as strings 20 wide (format A20), whose places beyond the twelfth are
# blanks. Run from the repository root:  Rscript tools/common/rawdata/make_longid_fixtures.R
suppressPackageStartupMessages(library(haven))
out <- "tests/data/common/rawdata"

unitid <- function(n, k) paste0(strrep("N", n - 3), sprintf("%03d", k))
for (n in c(12, 13, 20)) {
  l2 <- data.frame(gid = unitid(n, 1:3), wv = c(0.5, -1.25, 2), stringsAsFactors = FALSE)
  l1 <- data.frame(gid = unitid(n, rep(1:3, each = 2)), yv = c(1, 2.5, -0.75, 3, 4.25, 0.5),
                   xv = c(0.25, 1, 2, -1.5, 0, 1.75), stringsAsFactors = FALSE)
  stem <- sprintf("lid%d_", n)
  for (lv in list(list("1", l1), list("2", l2))) {
    f <- function(ext) file.path(out, paste0(stem, lv[[1]], ext))
    d <- lv[[2]]
    write_sav(d, f("_plain.sav"), compress = "none")
    write_sav(d, f("_byte.sav"), compress = "byte")
    if (n == 12) {
      w <- d
      attr(w$gid, "format.spss") <- "A20"
      write_sav(w, f("_a20.sav"), compress = "byte")
    }
    if (n == 20) next
    write_dta(d, f(".dta"), version = 12)
    write_xpt(d, f(".xpt"), version = 5)
    suppressWarnings(write_sas(d, f(".sas7bdat")))
    write.csv(d, f(".csv"), row.names = FALSE)
    write.table(d, f(".tsv"), sep = "\t", row.names = FALSE, quote = FALSE)
  }
}

# Read back with independent readers.
cat("read_sav lid13_1_byte:\n"); print(as.data.frame(read_sav(file.path(out, "lid13_1_byte.sav"))))
cat("read_sav lid12_2_a20 (width of gid):\n"); print(attr(read_sav(file.path(out, "lid12_2_a20.sav"))$gid, "format.spss"))
cat("read_xpt lid13_2:\n"); print(as.data.frame(read_xpt(file.path(out, "lid13_2.xpt"))))
cat("read_dta lid12_2:\n"); print(as.data.frame(read_dta(file.path(out, "lid12_2.dta"))))
