# Occasions within persons whose intercept and time slope reach a correlation of 1 at the
# maximum, for a NOKT build, and the maximum-likelihood fit of the homogeneous model (lme4): tau
# has its maximum on the boundary of the covariance matrices, where steps in its elements leave
# the positive definite matrices.
#   cb1.dat: person ID, Y, TIME, X and the occasion indicators O1..O4 (A4,3F10.4,4F4.0);
#   cb2.dat: person ID, W (A4,F10.4);
#   the model: y ~ w + time + x + (time | person), sigma2 I (examples/pers.nkt).
# corrboundary.ref holds "name value" lines, fitted to the files as written (four decimals);
# deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt/corrboundary.R   (from the repository root)
suppressMessages(library(lme4))
D <- "tests/data/nokt/"
set.seed(3); T <- 4; N <- 60
w <- rnorm(N); r0 <- rnorm(N, 0, 1.5); r1 <- rnorm(N, 0, 0.6)
d <- expand.grid(occ = 1:T, pid = 1:N); d$time <- d$occ - 1; d$x <- rnorm(nrow(d))
d$y <- 10 + 0.6 * w[d$pid] + 0.9 * d$time + 0.4 * d$x + r0[d$pid] + r1[d$pid] * d$time +
  rnorm(nrow(d), 0, 1.1) * (1 + 0.2 * d$time)
d <- d[runif(nrow(d)) > 0.2 | d$pid <= 3, ]; d <- d[order(d$pid, d$occ), ]
ind <- sapply(1:T, function(t) as.integer(d$occ == t))
writeLines(paste0(sprintf("P%03d%10.4f%10.4f%10.4f", d$pid, d$y, d$time, d$x),
                  apply(ind, 1, function(r) paste(sprintf("%4d", r), collapse = ""))), paste0(D, "cb1.dat"))
writeLines(sprintf("P%03d%10.4f", 1:N, w), paste0(D, "cb2.dat"))

l1 <- read.fwf(paste0(D, "cb1.dat"), c(4, 10, 10, 10, 4, 4, 4, 4))
names(l1) <- c("pid", "y", "time", "x", "o1", "o2", "o3", "o4")
l2 <- read.fwf(paste0(D, "cb2.dat"), c(4, 10)); names(l2) <- c("pid", "w")
f <- merge(l1, l2)
m <- lmer(y ~ w + time + x + (time | pid), f, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
adj <- nrow(f) * (log(2 * pi) - log(6.2831853))
v <- VarCorr(m)$pid; b <- fixef(m)
out <- character()
put <- function(name, x) out <<- c(out, sprintf("%s %.12g", name, x))
put("homo.deviance", -2 * as.numeric(logLik(m)) - adj); put("homo.sigma2", sigma(m)^2)
put("homo.tau.11", v[1, 1]); put("homo.tau.21", v[2, 1]); put("homo.tau.22", v[2, 2])
put("homo.tau.corr", attr(v, "correlation")[2, 1])
put("homo.gamma00", b[["(Intercept)"]]); put("homo.gamma01", b[["w"]]); put("homo.gamma10", b[["time"]])
put("homo.gamma20", b[["x"]])
writeLines(out, paste0(D, "corrboundary.ref"))
