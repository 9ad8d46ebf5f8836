# Reads the SPSS and Stata residual files that the tests keep as byte goldens
# (tests/data/veq2/golden/resid) with two independent readers each -- haven::read_sav and
# foreign::read.spss, haven::read_dta and foreign::read.dta -- and checks them against the
# free-format file of the same run: the column names (the SPSS long names EB0=EBINTRCPT1 ...),
# the values, and NA wherever the free-format file holds "." (or -99 in a chosen column).
# Run from the repository root:  Rscript tools/veq2/residread.R > tools/veq2/residread.log 2>&1
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- "tests/data/veq2/golden/resid"
cases <- c("rs_num", "rs_chr", "pois")
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-60s %s\n", what, if (ok) "ok" else "FAILED"))
  if (!ok) failures <<- failures + 1
}
readfree <- function(path) {
  d <- read.csv(path, colClasses = "character", strip.white = TRUE)
  names(d) <- readLines(path, n = 1) |> strsplit(",") |> unlist()
  d
}
for (cs in cases) for (level in 1:2) {
  base <- file.path(dir, sprintf("%s_%d", cs, level))
  free <- readfree(paste0(base, ".dat"))
  cat(sprintf("%s (%d rows, %d columns)\n", basename(base), nrow(free), ncol(free)))
  want <- names(free)
  want[1] <- "L2ID"
  readers <- list(
    "haven::read_sav"    = function() as.data.frame(read_sav(paste0(base, ".sav"), user_na = FALSE)),
    "foreign::read.spss" = function() {
      d <- suppressWarnings(read.spss(paste0(base, ".sav"), to.data.frame = TRUE, use.missings = TRUE,
                                      trim_values = TRUE, reencode = FALSE))
      d
    },
    "haven::read_dta"    = function() as.data.frame(read_dta(paste0(base, ".dta"))),
    "foreign::read.dta"  = function() read.dta(paste0(base, ".dta"), convert.factors = FALSE))
  for (rd in names(readers)) {
    d <- readers[[rd]]()
    # Names: the Stata names and the SPSS long names follow the free-format file, whose
    # coefficient names are cut to six places; compare on the free-format prefix.
    nm <- names(d)
    check(length(nm) == length(want) && nrow(d) == nrow(free), paste(rd, "shape"))
    if (level == 2 && grepl("sav", rd)) check(all(c("EBINTRCPT1", "OLINTRCPT1", "PVINTRCPT1_INTRCPT1") %in% nm),
                                             paste(rd, "long names EB0=EBINTRCPT1 ..."))
    cat("  names:", nm, "\n")
    check(length(nm) == length(want) && all(startsWith(toupper(gsub("_", "", nm)), toupper(want))),
          paste(rd, "names (free-format names are their prefixes)"))
    ids <- trimws(as.character(d[[1]]))
    fid <- trimws(free[[1]])
    if (!grepl("chr", cs)) { ids <- as.numeric(ids); fid <- as.numeric(fid) }
    check(all(ids == fid), paste(rd, "IDs"))
    okv <- TRUE; okna <- TRUE
    for (k in 2:ncol(free)) {
      f <- free[[k]]
      miss <- f == "." | f == "-99.000000"
      v <- as.numeric(d[[k]])
      okna <- okna && all(is.na(v[miss])) && !any(is.na(v[!miss]))
      okv <- okv && all(abs(v[!miss] - as.numeric(f[!miss])) <= 5e-7 + 1e-9 * abs(v[!miss]))
    }
    check(okv, paste(rd, "values equal the free-format file"))
    check(okna, paste(rd, "NA exactly where the free-format file has a missing value"))
    nmiss <- sum(sapply(2:ncol(free), function(k) sum(free[[k]] %in% c(".", "-99.000000"))))
    cat(sprintf("  missing values in the free-format file: %d\n", nmiss))
  }
}
cat(sprintf("\n%d failures\n", failures))
quit(status = if (failures) 1 else 0)
