# Data and nlme peer of the NOKT benchmark.
#   gen N T dir: N persons with up to T occasions each (about 15 % of the occasions missing, every
#                person keeps at least one); level-1 file l1.dat (id, y, time, x and the T occasion
#                indicators) and level-2 file l2.dat (id, w) in fixed columns, and data.rds.
#   fit dir [N]: gls(y ~ w + time + x, corSymm(~ occ | person), varIdent(~ 1 | occ), ML), timed
#                (fit only; reading data.rds is not counted), on the first N persons when N is given.
suppressPackageStartupMessages(library(nlme))
a <- commandArgs(trailingOnly = TRUE)
if (a[1] == "gen") {
  N <- as.integer(a[2]); T <- as.integer(a[3]); dir <- a[4]
  set.seed(20261218)
  w <- round(rnorm(N), 4)
  b0 <- rnorm(N, 0, 1.4); b1 <- 0.2 * b0 + rnorm(N, 0, 0.4)
  # AR(1) level-1 errors with a standard deviation growing over the occasions
  e <- matrix(0, N, T); e[, 1] <- rnorm(N)
  for (t in 2:T) e[, t] <- 0.4 * e[, t - 1] + sqrt(1 - 0.16) * rnorm(N)
  e <- sweep(e, 2, sqrt(seq(1, 2, length.out = T)), "*")
  seen <- matrix(runif(N * T) > 0.15, N, T)
  none <- which(rowSums(seen) == 0); seen[cbind(none, sample(T, length(none), replace = TRUE))] <- TRUE
  idx <- which(t(seen))                         # person-major order of the kept records
  person <- (idx - 1) %/% T + 1; occ <- (idx - 1) %% T + 1
  x <- round(rnorm(length(idx)), 4)
  time <- occ - 1
  y <- round(10 + 0.5 * w[person] + 1.0 * time + 0.3 * x + b0[person] + b1[person] * time +
             t(e)[idx], 4)
  ind <- outer(occ, 1:T, "==") * 1
  l1 <- sprintf("%7d%10.4f%10.4f%10.4f", person, y, time, x)
  for (t in 1:T) l1 <- paste0(l1, sprintf("%10.4f", ind[, t]))
  writeLines(l1, file.path(dir, "l1.dat"))
  writeLines(sprintf("%7d%10.4f", 1:N, w), file.path(dir, "l2.dat"))
  saveRDS(data.frame(person = person, occ = occ, time = time, x = x, w = w[person], y = y),
          file.path(dir, "data.rds"))
} else {
  d <- readRDS(file.path(a[2], "data.rds"))
  if (length(a) >= 3) d <- d[d$person <= as.integer(a[3]), ]
  d$occf <- factor(d$occ)
  ctl <- glsControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-10, msTol = 1e-12)
  t <- system.time(m <- gls(y ~ w + time + x, data = d, correlation = corSymm(form = ~ occ | person),
                            weights = varIdent(form = ~ 1 | occf), method = "ML", control = ctl))
  # Our likelihood takes 2 pi as 6.2831853: nlme's constant is moved to it.
  adj <- nrow(d) / 2 * (log(2 * pi) - log(6.2831853))
  cat(sprintf("gls_persons %d\ngls_records %d\n", length(unique(d$person)), nrow(d)))
  cat(sprintf("gls_fit_seconds %.2f\ngls_fit_cpu_seconds %.2f\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]]))
  cat(sprintf("gls loglik %.7f\n", as.numeric(logLik(m)) + adj))
  cat(sprintf("gls gamma %.8f\n", coef(m)))
  D <- getVarCov(m, individual = as.character(d$person[which(ave(d$occ, d$person, FUN = length) == max(d$occ))[1]]))
  for (i in seq_len(nrow(D))) cat(sprintf("gls delta%d %s\n", i, paste(sprintf("%.8f", D[i, 1:i]), collapse = " ")))
}
