# The cross-classified example of zuk3 (rows crossing clusters of columns) and its lme4 fit:
# lmer(y ~ x + w + v + z + (1 | row) + (1 | col) + (1 | clus), REML = FALSE). The data are those of
# zuk3's own fit fixtures (tests/data/zuk3/fit_a*.csv, tools/zuk3/make_fit_fixtures.R) written as
# fixed-format files with character IDs (R01, C01, S1). Run from the repository root:
#   Rscript tools/examples/cross3_lmer.R
# Writes examples/cross3_{l1,row,col,clus}.dat and tests/data/examples/cross3_lmer.ref.
suppressPackageStartupMessages(library(lme4))
src <- "tests/data/zuk3"
l1 <- read.csv(file.path(src, "fit_a.csv"))
rows <- read.csv(file.path(src, "fit_a_rows.csv"))
cols <- read.csv(file.path(src, "fit_a_cols.csv"))
clus <- read.csv(file.path(src, "fit_a_clus.csv"))
id <- function(prefix, k) sprintf("%-4s", sprintf("%s%02d", prefix, k))
cid <- function(k) sprintf("%-4s", sprintf("S%d", k))
f8 <- function(x) sprintf("%8.3f", x)
writeLines(paste0(id("R", l1$row), id("C", l1$col), cid(l1$clus), f8(l1$y), f8(l1$x)), "examples/cross3_l1.dat")
writeLines(paste0(id("R", rows$row), f8(rows$w)), "examples/cross3_row.dat")
writeLines(paste0(id("C", cols$col), cid(cols$clus), f8(cols$v)), "examples/cross3_col.dat")
writeLines(paste0(cid(clus$clus), f8(clus$z)), "examples/cross3_clus.dat")

d <- l1
d$w <- rows$w[match(d$row, rows$row)]
d$v <- cols$v[match(d$col, cols$col)]
d$z <- clus$z[match(d$clus, clus$clus)]
d$row <- factor(d$row); d$col <- factor(d$col); d$clus <- factor(d$clus)
m <- lmer(y ~ x + w + v + z + (1 | row) + (1 | col) + (1 | clus), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhoend = 1e-12)))
vc <- as.data.frame(VarCorr(m))
num <- function(x) paste(formatC(x, digits = 10, format = "f"), collapse = " ")
fe <- fixef(m)[c("(Intercept)", "z", "w", "v", "x")]
ref <- c(paste("records", nrow(d)),
         paste("gamma", num(fe)),
         paste("se", num(sqrt(diag(as.matrix(vcov(m))))[names(fe)])),
         paste("tauclus", num(vc$vcov[vc$grp == "clus"])),
         paste("taurows", num(vc$vcov[vc$grp == "row"])),
         paste("taucols", num(vc$vcov[vc$grp == "col"])),
         paste("sigma2", num(sigma(m)^2)),
         paste("deviance", num(deviance(m))))
writeLines(ref, "tests/data/examples/cross3_lmer.ref")
writeLines(ref)
