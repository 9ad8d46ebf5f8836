# References computed in R from files that VEQ3 category runs wrote (stored under tests/data/veq3
# by copying them out of the runs of tests/e2e/veq3_catextras_e2e_test.cpp):
#  - catextras_<tag>_gamvcr.dat (tag ord4, mult4; rows: the gammas, then the robust covariance):
#    <tag>_rwald<h>, the Wald chi-squares of the test's two hypotheses (ordinal: h1 gamma1 = 0,
#    h2 gamma2 = gamma3 = 0; multinomial: h1 gamma1 = gamma3, h2 gamma1 = gamma3 = gamma5 = 0);
#  - catextras_mi<k>_gamvcus.dat (k = 1..3, the runs of an imputation series of the ordinal model):
#    mi_qbar, mi_se (sqrt(t)) and mi_df (the classic Rubin df) of mice::pool.scalar per gamma.
# Writes tests/data/veq3/catfiles.ref.  Run by hand: Rscript tools/veq3/veq3_catfiles.R
suppressPackageStartupMessages(library(mice))
out <- character()
put <- function(key, v) out <<- c(out, sprintf("%s %s", key, paste(sprintf("%.12g", v), collapse = " ")))
readvc <- function(f) {
  m <- as.matrix(read.table(file.path("tests/data/veq3", f)))
  list(g = m[1, ], V = unname(m[-1, ]))
}
wald <- function(g, V, C) {
  e <- C %*% g
  as.numeric(t(e) %*% solve(C %*% V %*% t(C)) %*% e)
}
hyp <- list(
  ord4 = list(rbind(c(0, 1, 0, 0)), rbind(c(0, 0, 1, 0), c(0, 0, 0, 1))),
  mult4 = list(rbind(c(0, 1, 0, -1, 0, 0)), rbind(c(0, 1, 0, 0, 0, 0), c(0, 0, 0, 1, 0, 0), c(0, 0, 0, 0, 0, 1))))
for (tag in names(hyp)) {
  r <- readvc(sprintf("catextras_%s_gamvcr.dat", tag))
  for (h in seq_along(hyp[[tag]])) put(sprintf("%s_rwald%d", tag, h), wald(r$g, r$V, hyp[[tag]][[h]]))
}
runs <- lapply(1:3, function(k) readvc(sprintf("catextras_mi%d_gamvcus.dat", k)))
F <- length(runs[[1]]$g)
pooled <- lapply(1:F, function(i)
  pool.scalar(sapply(runs, function(r) r$g[i]), sapply(runs, function(r) r$V[i, i]), n = Inf))
put("mi_qbar", sapply(pooled, function(p) p$qbar))
put("mi_se", sapply(pooled, function(p) sqrt(p$t)))
put("mi_df", sapply(pooled, function(p) p$df))
writeLines(c("# tools/veq3/veq3_catfiles.R", out), "tests/data/veq3/catfiles.ref")
