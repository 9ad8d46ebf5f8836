# VEQ4 benchmark, R side. "gen L K J n dir": writes the four raw files of L level-4 units, K level-3
# units in each, J level-2 units in each level-3 unit and n records in each level-2 unit (random
# intercepts at levels 2-4, a random slope of x at level 2, a predictor at every level, a
# cross-level interaction x*v). "fit dir": times lme4::lmer(REML = FALSE) on the same raw files
# (reading them is not timed; the optimizer's tolerances tightened so that lmer reaches the maximum
# to the precision compared) and prints the estimates beside those of veq4's starting-values file.
args <- commandArgs(TRUE)
if (args[1] == "gen") {
  L <- as.integer(args[2]); K <- as.integer(args[3]); J <- as.integer(args[4]); n <- as.integer(args[5])
  setwd(args[6]); set.seed(2026)
  n4 <- L; n3 <- L * K; n2 <- n3 * J; n1 <- n2 * n
  i4 <- rep(seq_len(n4), each = K * J * n); i3 <- rep(seq_len(n3), each = J * n); i2 <- rep(seq_len(n2), each = n)
  v <- round(rnorm(n4), 4); w <- round(rnorm(n3), 4); z <- round(rnorm(n2), 4); x <- round(rnorm(n1), 4)
  e2 <- MASS::mvrnorm(n2, c(0, 0), matrix(c(1, 0.3, 0.3, 0.5), 2))
  y <- round(10 + 0.8 * v[i4] + 0.5 * w[i3] - 0.6 * z[i2] + 1.5 * x + 0.4 * x * v[i4] + rnorm(n4, 0, 1.2)[i4] +
             rnorm(n3, 0, 0.8)[i3] + e2[i2, 1] + e2[i2, 2] * x + rnorm(n1, 0, 1.5), 4)
  writeLines(sprintf("%6d%6d%6d%10.4f%10.4f", i4, i3, i2, y, x), "l1.dat")
  writeLines(sprintf("%6d%6d%6d%10.4f", rep(seq_len(n3), each = J) %/% K + (rep(seq_len(n3), each = J) %% K > 0),
                     rep(seq_len(n3), each = J), seq_len(n2), z), "l2.dat")
  writeLines(sprintf("%6d%6d%10.4f", (seq_len(n3) - 1) %/% K + 1, seq_len(n3), w), "l3.dat")
  writeLines(sprintf("%6d%10.4f", seq_len(n4), v), "l4.dat")
} else {
  suppressMessages({ library(lme4); library(data.table) })
  setwd(args[2])
  l1 <- fread("l1.dat", header = FALSE, col.names = c("id4", "id3", "id2", "y", "x"))
  l2 <- fread("l2.dat", header = FALSE, col.names = c("id4", "id3", "id2", "z"))
  l3 <- fread("l3.dat", header = FALSE, col.names = c("id4", "id3", "w"))
  l4 <- fread("l4.dat", header = FALSE, col.names = c("id4", "v"))
  d <- l1[l2[, .(id2, z)], on = "id2"][l3[, .(id3, w)], on = "id3"][l4, on = "id4"]
  t0 <- proc.time()[["elapsed"]]
  f <- lmer(y ~ 1 + v + w + z + x + x:v + (1 + x | id2) + (1 | id3) + (1 | id4), data = d, REML = FALSE,
            control = lmerControl(calc.derivs = FALSE, optimizer = "bobyqa",
                                  optCtrl = list(rhobeg = 0.1, rhoend = 1e-12)))
  t1 <- proc.time()[["elapsed"]]
  cat(sprintf("lmer_fit_seconds %.2f\n", t1 - t0))
  # veq4's estimates from its starting-values file: sigma2, TauPi rows, TauBeta, TauGamma, gammas.
  sv <- readLines("sv.dat")
  num <- function(s) as.numeric(strsplit(trimws(s), " +")[[1]])
  at <- function(h) match(h, sv)
  vq <- c(sigma2 = num(sv[at("#SIGMA2") + 1]), taupi = c(num(sv[at("#TAUPI") + 1]), num(sv[at("#TAUPI") + 2])),
          taubeta = num(sv[at("#TAUBETA") + 1]), taugamma = num(sv[at("#TAUGAMMA") + 1]),
          gammas = as.numeric(sv[at("#GAMMA") + 1:6]))
  vc <- VarCorr(f)
  lm <- c(sigma(f)^2, vc$id2[1, 1], vc$id2[2, 1], vc$id2[2, 2], vc$id3[1, 1], vc$id4[1, 1], fixef(f))
  tab <- data.frame(name = names(vq), veq4 = vq, lmer = lm, reldiff = abs(vq - lm) / abs(lm))
  print(tab, row.names = FALSE, digits = 8)
  cat(sprintf("lmer_deviance %.6f\n", deviance(f)))
}
