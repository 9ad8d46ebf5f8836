# Data and lme4 peer of the InstEval benchmark ((1|s) + (1|d), 73,421 records).
#   gen dir: writes the records twice as fixed-format raw files, sorted by student (l1s.dat, the
#            students as rows) and by instructor (l1d.dat, the instructors as rows), and the two
#            unit files s.dat and d.dat (one dummy variable each).
#   fit:     lmer(y ~ 1 + (1 | s) + (1 | d), REML = FALSE), timed (fit only).
suppressPackageStartupMessages(library(lme4))
a <- commandArgs(trailingOnly = TRUE)
d <- InstEval
s <- as.integer(d$s); dd <- as.integer(d$d); y <- as.numeric(d$y)
if (a[1] == "gen") {
  dir <- a[2]
  o <- order(s, dd)
  writeLines(sprintf("%6d%6d%10.4f", s[o], dd[o], y[o]), file.path(dir, "l1s.dat"))
  o <- order(dd, s)
  writeLines(sprintf("%6d%6d%10.4f", dd[o], s[o], y[o]), file.path(dir, "l1d.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(nlevels(d$s)), 1), file.path(dir, "s.dat"))
  writeLines(sprintf("%6d%10.4f", seq_len(nlevels(d$d)), 1), file.path(dir, "d.dat"))
} else {
  t <- system.time(m <- lmer(y ~ 1 + (1 | s) + (1 | d), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f cpu %.2f\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]]))
  cat(sprintf("lmer deviance %.6f\n", deviance(m)))
  cat(sprintf("lmer sigma2 %.6f\n", sigma(m)^2))
  vc <- VarCorr(m)
  cat(sprintf("lmer tau(s) %.6f tau(d) %.6f\n", vc$s[1, 1], vc$d[1, 1]))
  cat(sprintf("lmer gamma %.6f\n", fixef(m)[1]))
}
