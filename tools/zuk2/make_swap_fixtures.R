# lme4's Penicillin data (24 plates x 6 samples, one diameter per cell) for the ZUK2 fit with the
# two factors in either role: pen_ps.csv has the plates as rows and the samples as columns,
# pen_sp.csv the reverse (rows sorted). pen_ps.ref and pen_sp.ref hold lme4's maximum-likelihood
# fit of diameter ~ 1 + (1 | plate) + (1 | sample) in the program's terms (taurows00 the variance
# of the row factor) and the chi-square statistics of the two variance components as the program
# defines them, evaluated at lme4's estimates:
#   columns first: the columns' cross products with the row effects absorbed under their prior,
#     A0 = Zc'Zc - sum_r Zc_r'Zb_r C_r^-1 Zb_r'Zc_r, C_r = Zb_r'Zb_r + sigma2/tau(rows), and
#     r0 = Zc'e - sum_r Zc_r'Zb_r C_r^-1 Zb_r'e with e = y - X gamma; per column unit c the
#     estimate from its own diagonal block, c0 = r0_c / A0_cc, adds c0^2 A0_cc / sigma2;
#   then rows, with no prior: b0 = Zb_r'(e - Zc c0) / Zb_r'Zb_r adds b0^2 Zb_r'Zb_r / sigma2.
# The two roles are not symmetric, so the statistics change when the factors swap roles.
# usage: Rscript tools/zuk2/make_swap_fixtures.R tests/data/zuk2
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/zuk2"

d <- Penicillin
m <- lmer(diameter ~ 1 + (1 | plate) + (1 | sample), data = d, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhobeg = 0.2, rhoend = 1e-12, maxfun = 1e5),
                                check.conv.grad = "ignore"))
vc <- VarCorr(m)
s2 <- sigma(m)^2
g <- unname(fixef(m))

writeset <- function(name, rowf, colf, taur, tauc) {
  ri <- as.integer(rowf) - 1
  ci <- as.integer(colf) - 1
  o <- order(ri, ci)
  dd <- data.frame(row = ri[o], col = ci[o], y = d$diameter[o])
  write.csv(dd, file.path(out, paste0(name, ".csv")), row.names = FALSE)
  write.csv(data.frame(k = seq_len(nlevels(rowf))), file.path(out, paste0(name, "_rows.csv")), row.names = FALSE)
  write.csv(data.frame(k = seq_len(nlevels(colf))), file.path(out, paste0(name, "_cols.csv")), row.names = FALSE)
  e <- dd$y - g
  nr <- nlevels(rowf); nc <- nlevels(colf)
  A0 <- numeric(nc); r0 <- numeric(nc)
  for (c in 0:(nc - 1)) { A0[c + 1] <- sum(dd$col == c); r0[c + 1] <- sum(e[dd$col == c]) }
  for (r in 0:(nr - 1)) {
    k <- dd$row == r
    Cr <- sum(k) + s2 / taur
    zc <- tabulate(dd$col[k] + 1, nc)
    A0 <- A0 - zc^2 / Cr
    r0 <- r0 - zc * sum(e[k]) / Cr
  }
  c0 <- r0 / A0
  chicol <- sum(c0^2 * A0) / s2
  chirow <- 0
  for (r in 0:(nr - 1)) {
    k <- dd$row == r
    b0 <- sum(e[k] - c0[dd$col[k] + 1]) / sum(k)
    chirow <- chirow + b0^2 * sum(k) / s2
  }
  ref <- list(sigma2 = s2, deviance = deviance(m), gamma0 = g, se0 = sqrt(vcov(m)[1, 1]),
              taurows00 = taur, taucols00 = tauc, chirow = chirow, chicol = chicol)
  writeLines(sprintf("%s %.12g", names(ref), unlist(ref)), file.path(out, paste0(name, ".ref")))
}

tp <- vc$plate[1, 1]; ts <- vc$sample[1, 1]
writeset("pen_ps", d$plate, d$sample, tp, ts)
writeset("pen_sp", d$sample, d$plate, ts, tp)
