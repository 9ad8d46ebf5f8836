# Writes the raw files of the fractional-ID build tests: three units with numeric IDs, in every
# statistics-package kind the build reads with numeric IDs (independent writers: haven). "fid"
# has the IDs 1.2, 1.7 and 2, which rounded to whole numbers would make the first two one unit;
# "nid" has 0.9999999, 2 and 3, a stored whole number's rounding error, which is unit 1.
# Run from the repository root:  Rscript tools/common/rawdata/make_fracid_fixtures.R
suppressPackageStartupMessages(library(haven))
out <- "tests/data/common/rawdata"
for (v in list(list("fid", c(1.2, 1.7, 2)), list("nid", c(0.9999999, 2, 3)))) {
  ids <- v[[2]]
  l2 <- data.frame(gid = ids, wv = c(0.5, -1.25, 2))
  l1 <- data.frame(gid = rep(ids, each = 2), yv = c(1, 2.5, -0.75, 3, 4.25, 0.5), xv = c(0.25, 1, 2, -1.5, 0, 1.75))
  for (lv in list(list("1", l1), list("2", l2))) {
    f <- function(ext) file.path(out, paste0(v[[1]], "_", lv[[1]], ext))
    d <- lv[[2]]
    write_sav(d, f(".sav"), compress = "byte")
    write_dta(d, f(".dta"), version = 12)
    write_xpt(d, f(".xpt"), version = 5)
    suppressWarnings(write_sas(d, f(".sas7bdat")))
    write.csv(d, f(".csv"), row.names = FALSE)
  }
}
cat("read_sav fid_2:\n"); print(as.data.frame(read_sav(file.path(out, "fid_2.sav"))))
cat("read_dta nid_2:\n"); print(format(as.data.frame(read_dta(file.path(out, "nid_2.dta"))), digits = 10))
