# Writes J units of two statistics with 2 x 2 known covariance matrices (vk.dat in the given
# folder) and times metafor::rma.mv on them (REML, unstructured T); prints the estimates.
# usage: Rscript vk_gen_time.R J FOLDER [noR]   (noR: write the data only)
args <- commandArgs(TRUE)
J <- as.integer(args[1]); dir <- args[2]
set.seed(7)
x <- round(rnorm(J), 4)
s1 <- runif(J, 0.1, 0.5); s2 <- runif(J, 0.1, 0.5); r <- runif(J, -0.5, 0.5)
v11 <- round(s1, 6); v22 <- round(s2, 6); v21 <- round(r * sqrt(s1 * s2), 6)
u1 <- rnorm(J, 0, sqrt(0.3)); u2 <- 0.3 * u1 + rnorm(J, 0, 0.3)
b1 <- 1 + 0.4 * x + u1 + rnorm(J, 0, sqrt(v11)); b2 <- -0.5 + 0.2 * x + u2 + rnorm(J, 0, sqrt(v22))
writeLines(sprintf("G%06d%14.8f%14.8f%14.8f%14.8f%14.8f%14.8f", 1:J, b1, b2, v11, v21, v22, x), file.path(dir, "vk.dat"))
if (length(args) > 2 || !requireNamespace("metafor", quietly = TRUE)) quit(save = "no")
suppressMessages(library(metafor))
d <- read.fwf(file.path(dir, "vk.dat"), widths = c(7, rep(14, 6)), col.names = c("id", "b1", "b2", "v11", "v21", "v22", "x"))
long <- data.frame(unit = rep(1:J, each = 2), stat = factor(rep(c("s1", "s2"), J)),
                   yi = as.vector(t(cbind(d$b1, d$b2))), x = rep(d$x, each = 2))
Vl <- lapply(1:J, function(j) matrix(c(d$v11[j], d$v21[j], d$v21[j], d$v22[j]), 2))
t0 <- proc.time()
fit <- rma.mv(yi, V = bldiag(Vl), mods = ~ 0 + stat + stat:x, random = ~ stat | unit, struct = "UN",
              data = long, method = "REML", sparse = TRUE)
el <- (proc.time() - t0)[["elapsed"]]
cat(sprintf("metafor_seconds %.2f\n", el))
cat("metafor_gamma", sprintf("%.6f", coef(fit)[c(1, 3, 2, 4)]), "\n")
cat("metafor_T", sprintf("%.5f", c(fit$G[1, 1], fit$G[2, 1], fit$G[2, 2])), "\n")
