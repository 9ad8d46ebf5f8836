# SPSS system files of every family for the front end's statistics-package builds: the ASCII raw
# files of the examples (the generated ones made small by the example generators) read by their
# format statements and written by haven, with the unit IDs as character variables.
# Run from the repository root after a build: Rscript tools/wveq/make_family_sav.R build/bin
suppressMessages(library(haven))
args <- commandArgs(trailingOnly = TRUE)
bin <- if (length(args) > 0) args[1] else "build/bin"
out <- "tests/data/wveq/sav"
dir.create(out, recursive = TRUE, showWarnings = FALSE)
gen <- tempfile("gen")
dir.create(gen)
system2(file.path(bin, "gendemo"), c("12", "6", "2026", gen))
system2(file.path(bin, "gendemo3"), c("6", "3", "4", "2026", gen))
system2(file.path(bin, "gendemo4"), c("4", "3", "3", "4", "2026", gen))

# The fields of a format statement: widths and whether each is an ID (A), skipping X items.
fields <- function(fmt) {
  items <- strsplit(gsub("[()]", "", fmt), ",")[[1]]
  w <- c(); id <- c()
  for (it in items) {
    m <- regmatches(it, regexec("^([0-9]*)([AFXEG])([0-9]+)", it))[[1]]
    n <- if (m[2] == "") 1 else as.integer(m[2])
    width <- as.integer(m[4])
    if (m[3] == "X") { w <- c(w, -width); next }
    w <- c(w, rep(width, n)); id <- c(id, rep(m[3] == "A", n))
  }
  list(widths = w, id = id)
}

conv <- function(src, dst, fmt, idnames, varnames) {
  f <- fields(fmt)
  d <- read.fwf(src, widths = f$widths, colClasses = ifelse(f$id, "character", "numeric"), strip.white = TRUE)
  names(d) <- c(idnames, varnames)
  write_sav(d, file.path(out, dst))
}

# example, file, format, ID names, variable names
files <- list(
  list(file.path(gen, "demo_l1.dat"), "demo_l1.sav", "(A6,3F10.4)", "G", c("Y", "X", "Z")),
  list(file.path(gen, "demo_l2.dat"), "demo_l2.sav", "(A6,F10.4)", "G", "W"),
  list(file.path(gen, "demo3_l1.dat"), "demo3_l1.sav", "(A6,A6,2F10.4)", c("S", "C"), c("Y", "X")),
  list(file.path(gen, "demo3_l2.dat"), "demo3_l2.sav", "(A6,A6,F10.4)", c("S", "C"), "W"),
  list(file.path(gen, "demo3_l3.dat"), "demo3_l3.sav", "(A6,F10.4)", "S", "Z"),
  list("examples/pers_l1.dat", "pers_l1.sav", "(A4,3F10.4,4F4.0)", "P", c("Y", "TIME", "X", "O1", "O2", "O3", "O4")),
  list("examples/pers_l2.dat", "pers_l2.sav", "(A4,F10.4)", "P", "W"),
  list("examples/occ_l1.dat", "occ_l1.sav", "(A3,A4,2F10.4,4F4.0)", c("G", "P"), c("Y", "TIME", "O1", "O2", "O3", "O4")),
  list("examples/occ_l2.dat", "occ_l2.sav", "(A3,A4,F10.4)", c("G", "P"), "W"),
  list("examples/occ_l3.dat", "occ_l3.sav", "(A3,F10.4)", "G", "GV"),
  list("examples/cross_l1.dat", "cross_l1.sav", "(A4,A4,2F8.4)", c("R", "C"), c("SCORE", "SES")),
  list("examples/cross_row.dat", "cross_row.sav", "(A4,2F8.4)", "R", c("W1", "W2")),
  list("examples/cross_col.dat", "cross_col.sav", "(A4,F8.4)", "C", "Z1"),
  list("examples/cross3_l1.dat", "cross3_l1.sav", "(3A4,2F8.3)", c("R", "C", "S"), c("Y", "X")),
  list("examples/cross3_row.dat", "cross3_row.sav", "(A4,F8.3)", "R", "W"),
  list("examples/cross3_col.dat", "cross3_col.sav", "(2A4,F8.3)", c("C", "S"), "V"),
  list("examples/cross3_clus.dat", "cross3_clus.sav", "(A4,F8.3)", "S", "Z"),
  list(file.path(gen, "demo4_l1.dat"), "demo4_l1.sav", "(A6,A6,A6,2F10.4)", c("D", "S", "C"), c("Y", "X")),
  list(file.path(gen, "demo4_l2.dat"), "demo4_l2.sav", "(A6,A6,A6,F10.4)", c("D", "S", "C"), "W"),
  list(file.path(gen, "demo4_l3.dat"), "demo4_l3.sav", "(A6,A6,F10.4)", c("D", "S"), "Z"),
  list(file.path(gen, "demo4_l4.dat"), "demo4_l4.sav", "(A6,F10.4)", "D", "V"),
  list("examples/rowcol_l1.dat", "rowcol_l1.sav", "(A4,2F10.4)", "U", c("Y", "X")),
  list("examples/rowcol_l2.dat", "rowcol_l2.sav", "(3A4,F10.4)", c("U", "R", "C"), "X2"),
  list("examples/rowcol_row.dat", "rowcol_row.sav", "(A4,F10.4)", "R", "W1"),
  list("examples/rowcol_col.dat", "rowcol_col.sav", "(A4,F10.4)", "C", "Z1")
)
for (s in files) conv(s[[1]], s[[2]], s[[3]], s[[4]], s[[5]])
unlink(gen, recursive = TRUE)
