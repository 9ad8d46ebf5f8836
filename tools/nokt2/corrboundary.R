# Occasions within persons within groups whose group intercept and time slope are perfectly
# correlated (u1 = 0.5 u0), for a NOKT2 build, and the maximum-likelihood fit of the homogeneous
# model (lme4), whose tau(beta) has its maximum on the boundary of the covariance matrices
# (correlation 1): steps in the elements of tau(beta) leave the positive definite matrices there.
#   cb1.dat: group ID, person ID, Y, TIME and the occasion indicators O1..O4 (A4,A5,2F12.6,4F3.0);
#   cb2.dat: group ID, person ID, W (A4,A5,F12.6); cb3.dat: group ID, G (A4,F12.6);
#   the model: y ~ time + w + g + (time | group) + (time | person), sigma2 I (examples/occ.nkt).
# corrboundary.ref holds "name value" lines, fitted to the files as written (six decimals);
# deviances use 2 pi = 6.2831853, as the listing does.
#   Rscript tools/nokt2/corrboundary.R   (from the repository root)
suppressMessages(library(lme4))
D <- "tests/data/nokt2/"
set.seed(3); T <- 4; ng <- 30; ppg <- 5
p <- data.frame(gid = rep(1:ng, each = ppg), pid = 1:(ng * ppg)); p$w <- rnorm(nrow(p)); g <- rnorm(ng)
u0 <- rnorm(ng, 0, 0.6); u1 <- 0.5 * u0
r0 <- rnorm(nrow(p), 0, 1.2); r1 <- rnorm(nrow(p), 0, 0.4)
d <- expand.grid(occ = 1:T, pid = p$pid); d$gid <- p$gid[d$pid]; d$time <- d$occ - 1
d$y <- 10 + 0.3 * p$w[d$pid] + 0.6 * g[d$gid] + d$time + u0[d$gid] + u1[d$gid] * d$time + r0[d$pid] +
  r1[d$pid] * d$time + rnorm(nrow(d)) * (1 + 0.25 * d$time)
d <- d[runif(nrow(d)) > 0.2 | d$pid <= 5, ]; d <- d[order(d$gid, d$pid, d$occ), ]
ind <- sapply(1:T, function(t) as.integer(d$occ == t))
writeLines(paste0(sprintf("G%03dP%04d%12.6f%12.6f", d$gid, d$pid, d$y, d$time),
                  apply(ind, 1, function(r) paste(sprintf("%3d", r), collapse = ""))), paste0(D, "cb1.dat"))
writeLines(sprintf("G%03dP%04d%12.6f", p$gid, p$pid, p$w), paste0(D, "cb2.dat"))
writeLines(sprintf("G%03d%12.6f", 1:ng, g), paste0(D, "cb3.dat"))

l1 <- read.fwf(paste0(D, "cb1.dat"), c(4, 5, 12, 12, 3, 3, 3, 3))
names(l1) <- c("gid", "pid", "y", "time", "o1", "o2", "o3", "o4")
l2 <- read.fwf(paste0(D, "cb2.dat"), c(4, 5, 12)); names(l2) <- c("gid", "pid", "w")
l3 <- read.fwf(paste0(D, "cb3.dat"), c(4, 12)); names(l3) <- c("gid", "g")
f <- merge(merge(l1, l2), l3)
m <- lmer(y ~ time + w + g + (time | gid) + (time | gid:pid), f, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(rhoend = 1e-12, maxfun = 1e5)))
adj <- nrow(f) * (log(2 * pi) - log(6.2831853))
vb <- VarCorr(m)$gid; vp <- VarCorr(m)$`gid:pid`; b <- fixef(m)
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.12g", name, v))
put("homo.deviance", -2 * as.numeric(logLik(m)) - adj); put("homo.sigma2", sigma(m)^2)
put("homo.taubeta.11", vb[1, 1]); put("homo.taubeta.21", vb[2, 1]); put("homo.taubeta.22", vb[2, 2])
put("homo.taubeta.corr", attr(vb, "correlation")[2, 1])
put("homo.taupi.11", vp[1, 1]); put("homo.taupi.21", vp[2, 1]); put("homo.taupi.22", vp[2, 2])
put("homo.gamma000", b[["(Intercept)"]]); put("homo.gamma001", b[["g"]]); put("homo.gamma010", b[["w"]])
put("homo.gamma100", b[["time"]])
writeLines(out, paste0(D, "corrboundary.ref"))
