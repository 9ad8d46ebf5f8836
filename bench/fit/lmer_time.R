# Times lme4::lmer on the benchmark data (the raw files gendemo wrote), the same model veq2 fits.
# usage: Rscript bench/fit/lmer_time.R <folder with demo_l1.dat and demo_l2.dat>
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) > 0) args[1] else "."
t0 <- proc.time()[["elapsed"]]
l1 <- read.fwf(file.path(dir, "demo_l1.dat"), widths = c(6, 10, 10, 10),
               col.names = c("unit", "y", "x", "z"), colClasses = "numeric", buffersize = 100000)
l2 <- read.fwf(file.path(dir, "demo_l2.dat"), widths = c(6, 10), col.names = c("unit", "w"),
               colClasses = "numeric")
d <- merge(l1, l2, by = "unit", sort = FALSE)
t1 <- proc.time()[["elapsed"]]
tf <- system.time(fit <- lmer(y ~ w + x + x:w + z + (1 + x | unit), data = d, REML = TRUE))
cat(sprintf("lmer_read_seconds %.2f\n", t1 - t0))
cat(sprintf("lmer_fit_seconds %.2f\n", tf[["elapsed"]]))
cat(sprintf("lmer_fit_cpu_seconds %.2f\n", tf[["user.self"]] + tf[["sys.self"]]))
cat(sprintf("lmer_reml_deviance %.6f\n", REMLcrit(fit)))
cat(sprintf("lmer_gamma %s\n", paste(sprintf("%.6f", fixef(fit)), collapse = " ")))
vc <- as.matrix(VarCorr(fit)$unit)
cat(sprintf("lmer_tau %.6f %.6f %.6f\n", vc[1, 1], vc[2, 1], vc[2, 2]))
cat(sprintf("lmer_sigma2 %.6f\n", sigma(fit)^2))
