# Data and lme4 peer of ZUK3 on lme4's InstEval, design "row by (column within clusters)": the
# students as rows, the instructors as columns within their departments (every instructor teaches
# in one department), random intercepts at all three (73,421 records).
#   gen dir: writes the records (sorted by student), the row, column and cluster files in fixed
#            columns, one dummy variable each.
#   fit:     lmer(y ~ 1 + (1 | s) + (1 | d) + (1 | dept), REML = FALSE), timed (fit only).
suppressPackageStartupMessages(library(lme4))
a <- commandArgs(trailingOnly = TRUE)
d <- InstEval
s <- as.integer(d$s); dd <- as.integer(d$d); k <- as.integer(d$dept); y <- as.numeric(d$y)
if (a[1] == "gen") {
  dir <- a[2]
  o <- order(s, dd)
  writeLines(sprintf("%6d%6d%6d%10.4f", s[o], dd[o], k[o], y[o]), file.path(dir, "l1.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(nlevels(d$s)), 1), file.path(dir, "s.dat"))
  kd <- tapply(k, dd, function(v) v[1])
  writeLines(sprintf("%6d%6d%10.4f", seq_len(nlevels(d$d)), kd, 1), file.path(dir, "d.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(nlevels(d$dept)), 1), file.path(dir, "k.dat"))
} else {
  t <- system.time(m <- lmer(y ~ 1 + (1 | s) + (1 | d) + (1 | dept), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f cpu %.2f\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]]))
  cat(sprintf("lmer deviance %.6f\n", deviance(m)))
  cat(sprintf("lmer sigma2 %.6f\n", sigma(m)^2))
  vc <- VarCorr(m)
  cat(sprintf("lmer tau(s) %.6f delta1(d) %.6f delta2(dept) %.6f\n", vc$s[1, 1], vc$d[1, 1], vc$dept[1, 1]))
  cat(sprintf("lmer gamma %.6f\n", fixef(m)[1]))
}
