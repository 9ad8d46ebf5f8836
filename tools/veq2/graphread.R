# Parses the graph-equation files that the tests keep as byte goldens (tests/data/veq2/golden/graph)
# with readBin, from the file's layout as the front end reads it, and checks them against R:
# gamma and u_j (lme4 fixef, ranef), the predictors' means and SDs (mean, sd) and percentile
# tables (entry p = v[floor(p n / 100)], entry 100 the maximum), W_j gamma, the REML block only
# under REML, the fitted values (lme4 fitted), and the Bernoulli file's four gamma vectors.
# Run from the repository root:  Rscript tools/veq2/graphread.R > tools/veq2/graphread.log 2>&1
suppressPackageStartupMessages(library(lme4))
dir <- "tests/data/veq2/golden/graph"
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-66s %s\n", what, if (isTRUE(ok)) "ok" else "FAILED"))
  if (!isTRUE(ok)) failures <<- failures + 1
}
readgraph <- function(path, ngamma, Q1, r, reml) {
  con <- file(path, "rb")
  on.exit(close(con))
  i32 <- function(n = 1) readBin(con, "integer", n, size = 4, endian = "little")
  f64 <- function(n) readBin(con, "double", n, size = 8, endian = "little")
  block <- function() {
    k <- i32()
    if (k == 0) return(list(k = 0))
    nm <- sapply(seq_len(k), function(i) rawToChar(readBin(con, "raw", 13)[1:12]))
    list(k = k, names = nm, mean = f64(k), sd = f64(k), table = matrix(f64(101 * k), nrow = 101))
  }
  g <- list()
  g$magic <- rawToChar(readBin(con, "raw", 6))
  g$version <- readBin(con, "double", 1, size = 4, endian = "little")
  g$F <- i32(); g$mdmtype <- i32(); g$N <- i32(); g$J <- i32()
  g$gammas <- lapply(seq_len(ngamma), function(i) f64(g$F))
  g$l1 <- block(); g$l2 <- block()
  g$fixed <- i32(Q1)
  g$fixedparts <- matrix(f64(g$J * Q1), nrow = Q1)
  g$u <- matrix(f64(g$J * r), nrow = r)
  g$ols <- matrix(f64(g$J * r), nrow = r)
  g$pv <- matrix(f64(g$J * r), nrow = r)
  if (reml) g$pvc <- matrix(f64(g$J * r), nrow = r)
  g$N2 <- i32()
  g$fitted <- f64(g$N2)
  g$rest <- length(readBin(con, "raw", 1e6))
  g
}
pct <- function(x) { x <- sort(x); n <- length(x); c(x[floor((0:99) * n / 100) + 1], x[n]) }
checkblock <- function(b, i, x, what) {
  check(abs(b$mean[i] - mean(x)) < 1e-12 * (1 + abs(mean(x))), paste(what, "mean = R mean"))
  check(abs(b$sd[i] - sd(x)) < 1e-9, paste(what, "SD = R sd"))
  check(all(b$table[, i] == pct(x)), paste(what, "percentile table"))
}

rs <- read.csv("tests/data/veq2/em_rs.csv")
wj <- rs$w[!duplicated(rs$unit)]
ord <- c("(Intercept)", "w", "x", "w:x", "z")
for (ml in c(FALSE, TRUE)) {
  name <- if (ml) "rs_ml.geq" else "rs_reml.geq"
  cat(name, "\n")
  fit <- lmer(y ~ w + x + x:w + z + (1 + x | unit), data = rs, REML = !ml,
              control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
  g <- readgraph(file.path(dir, name), 1, 3, 2, !ml)
  check(g$magic == "GRVEQ2" && abs(g$version - 7.01) < 1e-6, "magic and version 7.01")
  check(g$F == 5 && g$N == 693 && g$J == 60 && g$N2 == 693, "F, N, J")
  check(g$rest == 0, if (ml) "ends after the fitted values (no REML block)" else "ends after the fitted values (REML block)")
  check(max(abs(g$gammas[[1]] - fixef(fit)[ord])) < 1e-5, "gamma = lme4 fixef")
  re <- as.matrix(ranef(fit)$unit)
  check(max(abs(t(g$u) - re)) < 1e-4, "u_j = lme4 ranef")
  check(identical(trimws(g$l1$names), c("X", "Z")) && identical(trimws(g$l2$names), "W"), "variable names")
  checkblock(g$l1, 1, rs$x, "x:")
  checkblock(g$l1, 2, rs$z, "z:")
  checkblock(g$l2, 1, wj, "w:")
  check(identical(g$fixed, c(0L, 0L, 1L)), "fixed-coefficient flags")
  ga <- g$gammas[[1]]
  W <- rbind(ga[1] + ga[2] * wj, ga[3] + ga[4] * wj, rep(ga[5], 60))
  check(max(abs(g$fixedparts - W)) < 1e-12, "W_j gamma")
  check(max(abs(g$fitted - fitted(fit))) < 1e-4, "fitted values = lme4 fitted")
}

cat("bern.geq\n")
g <- readgraph(file.path(dir, "bern.geq"), 4, 2, 2, TRUE)
bref <- as.numeric(strsplit(readLines("tests/data/veq2/pql_bern.ref")[1], " ")[[1]][-1])
check(g$F == 3 && g$N == 942 && g$J == 50 && g$rest == 0, "F, N, J, length")
check(max(abs(g$gammas[[1]] - bref) / abs(bref)) < 1e-3, "unit-specific gamma = PQL fit of tools/veq2/pql_fixtures.R")
check(g$gammas[[2]][1] == -1e36 && g$gammas[[3]][1] == -1e36, "Laplace and quadrature vectors led by missingval")
check(abs(g$gammas[[4]][3]) < abs(g$gammas[[1]][3]), "population-average gamma shrunk towards 0")
bern <- read.csv("tests/data/veq2/pql_bern.csv")
checkblock(g$l1, 1, bern$x, "x:")
cat("percentile rule, n = 7:", pct(1:7)[c(1, 15, 16, 29, 30, 100, 101)], "\n")
cat(sprintf("\n%d failures\n", failures))
quit(status = if (failures) 1 else 0)
