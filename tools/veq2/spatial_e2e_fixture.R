# Stata raw files of the non-linear spatial end-to-end run (numeric IDs, which spatial MDM
# files need): level 1 UNIT, YB, XV from tests/data/veq2/spat_pql.csv; level 2 UNIT, GRP; the neighbour
# file UNIT, N1..N4 from tests/data/veq2/spat_nb.csv (the neighbours' IDs, missing where a list ends).
# Run from the repository root:  Rscript tools/veq2/spatial_e2e_fixture.R
suppressPackageStartupMessages(library(haven))
d <- read.csv("tests/data/veq2/spat_pql.csv")
nb <- read.csv("tests/data/veq2/spat_nb.csv")
out <- "tests/data/veq2/rawdata"
l1 <- data.frame(UNIT = d$unit, YB = as.numeric(d$yb), XV = d$x)
units <- unique(d$unit)
l2 <- data.frame(UNIT = units, GRP = as.numeric(units %% 2))
sp <- data.frame(UNIT = nb$unit + 1)
for (k in 1:4) sp[[paste0("N", k)]] <- ifelse(nb[[paste0("n", k)]] < 0, NA, as.numeric(nb[[paste0("n", k)]] + 1))
write_dta(l1, file.path(out, "spat1.dta"), version = 12)
write_dta(l2, file.path(out, "spat2.dta"), version = 12)
write_dta(sp, file.path(out, "spat3.dta"), version = 12)
