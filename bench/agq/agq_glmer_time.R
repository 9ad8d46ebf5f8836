# glmer(nAGQ = 15) on the benchmark's files; reading them is timed apart and not counted.
# usage: Rscript agq_glmer_time.R <folder> [points]
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
P <- if (length(args) > 1) as.integer(args[2]) else 15L
t0 <- proc.time()[["elapsed"]]
l1 <- read.fwf(file.path(dir, "l1.dat"), widths = c(6, 2, 10), col.names = c("unit", "y", "x"))
l2 <- read.fwf(file.path(dir, "l2.dat"), widths = c(6, 10), col.names = c("unit", "w"))
d <- merge(l1, l2, by = "unit")
t1 <- proc.time()[["elapsed"]]
fit <- glmer(y ~ w + x + (1 | unit), data = d, family = binomial, nAGQ = P)
t2 <- proc.time()[["elapsed"]]
cat(sprintf("glmer_read_seconds %.2f\nglmer_fit_seconds %.2f\n", t1 - t0, t2 - t1))
cat("glmer gamma", sprintf("%.6f", fixef(fit)), "\n")
cat("glmer se", sprintf("%.6f", sqrt(diag(as.matrix(vcov(fit))))), "\n")
cat("glmer tau", sprintf("%.6f", VarCorr(fit)$unit[1]), "\n")
cat("glmer deviance", sprintf("%.6f", -2 * as.numeric(logLik(fit))), "\n")
