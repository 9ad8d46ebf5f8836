# Data and MASS::glmmPQL timing of the VEQ3 PQL benchmark.
#   Rscript pql3_glmmpql.R gen K J n dir   writes dir/data.txt (l3 l2 y x w2 z3), sorted
#   Rscript pql3_glmmpql.R fit dir         times glmmPQL on it (reading not timed)
args <- commandArgs(TRUE)
if (args[1] == "gen") {
  K <- as.integer(args[2]); J <- as.integer(args[3]); n <- as.integer(args[4]); dir <- args[5]
  set.seed(26)
  l3 <- rep(seq_len(K), each = J * n)
  l2 <- rep(seq_len(K * J), each = n)
  z3 <- round(rnorm(K), 4)[l3]
  w2 <- round(rnorm(K * J), 4)[l2]
  x <- round(rnorm(K * J * n), 4)
  eta <- -0.3 + 0.5 * z3 + 0.4 * w2 + 0.6 * x + rnorm(K * J, sd = 0.7)[l2] + rnorm(K, sd = 0.5)[l3]
  y <- rbinom(length(eta), 1, plogis(eta))
  write.table(data.frame(l3, l2, y, x, w2, z3), file.path(dir, "data.txt"), row.names = FALSE, col.names = FALSE)
} else {
  suppressMessages(library(MASS))
  d <- read.table(file.path(args[2], "data.txt"), col.names = c("l3", "l2", "y", "x", "w2", "z3"))
  t <- system.time(f <- glmmPQL(y ~ z3 + w2 + x, random = ~ 1 | l3/l2, family = binomial, data = d, verbose = FALSE))
  cat(sprintf("glmmpql_seconds %.2f\n", t[["elapsed"]]))
  cat("glmmpql gamma", sprintf("%.6f", nlme::fixef(f)), "\n")
  vc <- nlme::VarCorr(f)
  cat("glmmpql VarCorr\n"); print(vc)
}
