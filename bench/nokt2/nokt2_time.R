# The data and the peer fit of the NOKT2 benchmark.
#   Rscript nokt2_time.R gen <groups> <persons per group> <folder>   writes <folder>/fit.csv
#   Rscript nokt2_time.R fit <folder>                                 times nlme::lme on it
#   Rscript nokt2_time.R raw <folder>                                 writes the same data as the
#     fixed-width raw files l1.dat (group, person, y, time, o1..o5), l2.dat (group, person, W) and
#     l3.dat (group, G) of an MDM creation template
# The model: y = g000 + g001 G + g010 W + g100 time + u0 + u1 time + e, (u0, u1) over groups,
# e over the five occasions of a person with a free covariance (the unrestricted model).
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(nlme))
if (args[1] == "gen") {
  set.seed(20261218)
  NG <- as.integer(args[2]); NP <- as.integer(args[3]); T <- 5; dir <- args[4]
  L <- chol(matrix(c(1, .3, .3, .3, .3, .3, 1.2, .4, .4, .4, .3, .4, 1.4, .5, .5, .3, .4, .5, 1.6, .6,
                     .3, .4, .5, .6, 1.8), 5))
  G <- round(rnorm(NG), 3)
  U <- cbind(rnorm(NG, 0, 1), rnorm(NG, 0, 0.5))
  n <- NG * NP
  group <- rep(seq_len(NG), each = NP)
  W <- round(rnorm(n), 3)
  E <- matrix(rnorm(n * T), n) %*% L
  d <- data.frame(group = rep(group, each = T), person = rep(seq_len(n), each = T), occ = rep(0:(T - 1), n))
  d$time <- d$occ
  d$W <- rep(W, each = T)
  d$G <- G[d$group]
  d$y <- round(10 + 0.4 * d$W + 0.6 * d$G + (1 + U[d$group, 2]) * d$time + U[d$group, 1] + as.vector(t(E)), 4)
  keep <- runif(nrow(d)) < 0.9 | d$occ == 0
  write.csv(d[keep, ], file.path(dir, "fit.csv"), row.names = FALSE, quote = FALSE)
} else if (args[1] == "raw") {
  dir <- args[2]
  d <- read.csv(file.path(dir, "fit.csv"))
  if (max(d$group) > 999 || max(d$person) > 99999) stop("the raw files hold at most 999 groups and 99,999 persons")
  gid <- sprintf("%03d", d$group); pid <- sprintf("%05d", d$person)
  occ <- sapply(0:4, function(t) as.numeric(d$occ == t))
  writeLines(sprintf("%s%s%12.4f%12.4f%12.4f%12.4f%12.4f%12.4f%12.4f", gid, pid, d$y, d$time,
                     occ[, 1], occ[, 2], occ[, 3], occ[, 4], occ[, 5]), file.path(dir, "l1.dat"))
  p <- d[!duplicated(d$person), ]
  writeLines(sprintf("%03d%05d%12.4f", p$group, p$person, p$W), file.path(dir, "l2.dat"))
  g <- d[!duplicated(d$group), ]
  writeLines(sprintf("%03d%12.4f", g$group, g$G), file.path(dir, "l3.dat"))
} else {
  d <- read.csv(file.path(args[2], "fit.csv"))
  d$occf <- factor(d$occ); d$occ1 <- d$occ + 1
  t0 <- proc.time()
  m <- lme(y ~ time + W + G, random = ~ time | group, data = d, method = "ML",
           correlation = corSymm(form = ~ occ1 | group/person), weights = varIdent(form = ~ 1 | occf),
           control = lmeControl(returnObject = TRUE))
  pt <- proc.time() - t0
  el <- pt[["elapsed"]]
  cat(sprintf("nlme_fit_wall %.2f\nnlme_fit_cpu %.2f\nnlme_loglik %.6f\n", el, pt[["user.self"]] + pt[["sys.self"]],
              as.numeric(logLik(m)) +
                nrow(d) / 2 * (log(2 * pi) - log(6.2831853))))
  print(fixef(m))
}
