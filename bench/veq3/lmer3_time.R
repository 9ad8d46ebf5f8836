# VEQ3 benchmark data and the peer: random level-2 slope, random level-3 intercept.
#   Rscript lmer3_time.R gen <K> <J per K> <records per J> <folder>   writes data.txt
#   Rscript lmer3_time.R fit <folder>                                 times lmer(REML = FALSE)
args <- commandArgs(TRUE)
if (args[1] == "gen") {
  K <- as.integer(args[2]); Jk <- as.integer(args[3]); n <- as.integer(args[4]); dir <- args[5]
  set.seed(3)
  J <- K * Jk; N <- J * n
  l3 <- rep(1:K, each = Jk * n); l2 <- rep(1:J, each = n)
  z3 <- rnorm(K); w2 <- rnorm(J)
  u <- rnorm(K, 0, sqrt(0.5)); r0 <- rnorm(J, 0, sqrt(0.6)); r1 <- rnorm(J, 0, sqrt(0.3))
  x <- rnorm(N)
  y <- 1 + 0.5 * w2[l2] + 0.8 * z3[l3] + u[l3] + r0[l2] + (0.7 - 0.3 * w2[l2] + r1[l2]) * x + rnorm(N)
  d <- data.frame(l3 = l3, l2 = l2, y = round(y, 4), x = round(x, 4), w2 = round(w2[l2], 4), z3 = round(z3[l3], 4))
  write.table(d, file.path(dir, "data.txt"), row.names = FALSE, col.names = FALSE)
} else {
  suppressMessages(library(lme4))
  d <- read.table(file.path(args[2], "data.txt"), col.names = c("l3", "l2", "y", "x", "w2", "z3"))
  t <- system.time(fit <- lmer(y ~ x * w2 + z3 + (1 + x | l2) + (1 | l3), data = d, REML = FALSE))
  cat(sprintf("lmer_fit_seconds %.2f\n", t[["elapsed"]]))
  cat(sprintf("lmer_fit_cpu_seconds %.2f\n", t[["user.self"]] + t[["sys.self"]]))
  cat("lmer deviance", format(-2 * as.numeric(logLik(fit)), digits = 15), "\n")
  cat("lmer gammas", format(fixef(fit), digits = 7), "\n")
  cat("lmer sigma2", format(sigma(fit)^2, digits = 7), "\n")
  print(VarCorr(fit), comp = "Variance")
}
