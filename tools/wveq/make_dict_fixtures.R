# Statistics-package files for the front end's dictionary tests, written by R's haven and foreign,
# each with a reference file "<file>.ref" of what R reports when it reads the file back: one line
# per variable, its name and "numeric" or "character".
# Run from the repository root: Rscript tools/wveq/make_dict_fixtures.R
suppressMessages({
  library(haven)
  library(foreign)
})
out <- "tests/data/wveq/dict"
dir.create(out, recursive = TRUE, showWarnings = FALSE)

d <- data.frame(
  school = c(1, 1, 2, 2, 3),
  mathach = c(12.5, 8.25, 14, 9.5, 11),
  abcdefgh = c(0, 1, 1, 0, 1),
  sector = c("pub", "cat", "pub", "cat", "pub"),
  comment = c("a long string of twenty", "b", "c", "d", "e"),
  stringsAsFactors = FALSE
)

ref <- function(file, read) {
  back <- read(file.path(out, file))
  types <- vapply(back, function(v) if (is.character(v)) "character" else "numeric", "")
  writeLines(paste(names(back), types), file.path(out, paste0(file, ".ref")))
}

# SPSS system files: haven (with a 23-character string, three value slots) and foreign's reader.
write_sav(d, file.path(out, "haven.sav"))
ref("haven.sav", function(f) as.data.frame(read_sav(f)))
ref("haven.sav", function(f) read.spss(f, to.data.frame = TRUE, stringsAsFactors = FALSE))

# Stata: foreign writes releases 108 (6), 110 (7), 113 (8) and 114 (10); haven 115 (11), 117 (13)
# and 118 (14).
for (v in c(6, 7, 8, 10)) {
  f <- sprintf("foreign_v%d.dta", v)
  write.dta(d, file.path(out, f), version = v)
  ref(f, function(f) read.dta(f, convert.factors = FALSE))
}
for (v in c(11, 13, 14)) {
  f <- sprintf("haven_v%d.dta", v)
  write_dta(d, file.path(out, f), version = v)
  ref(f, function(f) as.data.frame(read_dta(f)))
}

# SAS version 5 transport files: foreign's reader checks haven's writer.
write_xpt(d, file.path(out, "haven.xpt"), version = 5)
ref("haven.xpt", function(f) read.xport(f))
