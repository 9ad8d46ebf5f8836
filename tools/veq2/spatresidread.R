# Reads the spatial SPSS and Stata (release 108) residual files that the tests keep as byte
# goldens (tests/data/veq2/golden/spatresid) with haven::read_sav, foreign::read.spss,
# haven::read_dta and foreign::read.dta, and checks them against the free-format file of the
# same run: names, row counts, IDs and values.
# Run from the repository root:  Rscript tools/veq2/spatresidread.R > tools/veq2/spatresidread.log 2>&1
suppressPackageStartupMessages({ library(haven); library(foreign) })
dir <- "tests/data/veq2/golden/spatresid"
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-60s %s\n", what, if (isTRUE(ok)) "ok" else "FAILED"))
  if (!isTRUE(ok)) failures <<- failures + 1
}
for (cs in c("num", "chr")) for (level in 1:2) {
  base <- file.path(dir, sprintf("%s_%d", cs, level))
  free <- read.csv(paste0(base, ".dat"), colClasses = "character", strip.white = TRUE, check.names = FALSE)
  cat(sprintf("%s (%d rows, %d columns)\n", basename(base), nrow(free), ncol(free)))
  want <- names(free)
  want[1] <- "L2ID"
  readers <- list(
    "haven::read_sav" = function() as.data.frame(read_sav(paste0(base, ".sav"), user_na = FALSE)),
    "foreign::read.spss" = function() suppressWarnings(read.spss(paste0(base, ".sav"), to.data.frame = TRUE,
                                                                 trim_values = TRUE, reencode = FALSE)),
    "haven::read_dta" = function() as.data.frame(read_dta(paste0(base, ".dta"))),
    "foreign::read.dta" = function() read.dta(paste0(base, ".dta"), convert.factors = FALSE))
  for (rn in names(readers)) {
    d <- readers[[rn]]()
    check(nrow(d) == nrow(free) && ncol(d) == ncol(free), paste(rn, "shape"))
    cat("  names:", names(d), "\n")
    check(all(toupper(names(d)) == toupper(want)), paste(rn, "names"))
    ids <- trimws(as.character(d[[1]]))
    fid <- trimws(free[[1]])
    if (cs == "num") check(all(as.numeric(ids) == as.numeric(fid)), paste(rn, "IDs"))
    else check(all(ids == fid), paste(rn, "IDs"))
    ok <- TRUE
    for (k in 2:ncol(free)) ok <- ok && all(abs(as.numeric(d[[k]]) - as.numeric(free[[k]])) < 5e-7 * pmax(1, abs(as.numeric(free[[k]]))))
    check(ok, paste(rn, "values equal the free-format file"))
  }
}
cat(if (failures == 0) "all checks passed\n" else sprintf("%d checks FAILED\n", failures))
