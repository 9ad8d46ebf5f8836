# Reads the GRVEQ3 graph-equation files that the tests keep as byte goldens
# (tests/data/veq3/golden/graph) with readBin, from the layout of the file, and checks them
# against R computations on the inputs of tools/veq3/veq3_graph_fixture.R: the predictors' means, SDs
# (mean, sd) and percentile tables (entry p = v[floor(p n / 100)], entry 100 the maximum) of the
# centred values, the level-3 least squares solve(A, c - B gamma) (-99 for the singular unit),
# W_k gamma, s2 diag(V), the level-2 least squares M (c - F'gamma - G'u), D_j times the level-3
# coefficients, s2 diag(P + P G'V G P), and the fitted values.
# Run from the repository root:  Rscript tools/veq3/veq3_graphread.R > tools/veq3/veq3_graphread.log 2>&1
dir <- "tests/data/veq3/golden/graph"
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-66s %s\n", what, if (isTRUE(ok)) "ok" else "FAILED"))
  if (!isTRUE(ok)) failures <<- failures + 1
}
near <- function(a, b, tol = 1e-10) length(a) == length(b) && all(abs(a - b) <= tol * pmax(1, abs(b)))
# The fixture: blocks "name rows cols" and a line of values.
readfix <- function(path) {
  l <- readLines(path); l <- l[!grepl("^#", l)]
  fx <- list()
  for (i in seq(1, length(l), by = 2)) {
    h <- strsplit(l[i], " ")[[1]]
    v <- as.numeric(strsplit(l[i + 1], " ")[[1]])
    fx[[h[1]]] <- matrix(v, as.integer(h[2]), as.integer(h[3]))
  }
  fx
}
fx <- readfix("tests/data/veq3/veq3_graph_in.txt")
K <- 4; J <- 3; q1 <- 2; q2 <- 2; s2 <- fx$sigma2[1]
g <- as.vector(fx$gamma)
# Centred block values as the analysis sees them.
nrec <- as.vector(fx$nrec); unit <- rep(seq_len(K * J), nrec)
x <- fx$records[, 1]; x[x < -1e34] <- NA
xc <- (x - ave(x, unit, FUN = function(v) mean(v, na.rm = TRUE)))[!is.na(x)]
wc <- as.vector(fx$w) - fx$wgrand[1]
zz <- as.vector(fx$z)
pct <- function(v) { s <- sort(v); n <- length(s); c(s[floor((0:99) * n / 100) + 1], s[n]) }

readgraph <- function(path, nonlinear, categories) {
  con <- file(path, "rb"); on.exit(close(con))
  i32 <- function(n = 1) readBin(con, "integer", n, size = 4, endian = "little")
  f64 <- function(n) readBin(con, "double", n, size = 8, endian = "little")
  block <- function() {
    k <- i32()
    if (k == 0) return(list(k = 0))
    nm <- sapply(seq_len(k), function(i) rawToChar(readBin(con, "raw", 13)[1:12]))
    list(k = k, names = nm, mean = f64(k), sd = f64(k), table = matrix(f64(101 * k), nrow = 101))
  }
  r <- list()
  r$magic <- rawToChar(readBin(con, "raw", 6))
  r$version <- readBin(con, "double", 1, size = 4, endian = "little")
  r$p <- i32()
  r$gammas <- lapply(seq_len(if (nonlinear) 4 else 1), function(i) f64(r$p))
  r$b <- list(block(), block(), block())
  r$f1 <- i32(2); r$f2 <- i32(3)
  r$u3 <- matrix(f64(K * q2), q2); r$ls3 <- matrix(f64(K * q2), q2)
  r$fv3 <- matrix(f64(K * 3), 3); r$pv3 <- matrix(f64(K * q2), q2)
  r$l2 <- lapply(seq_len(K * J), function(u) list(eb = f64(q1), ls = f64(q1), fv = f64(2), pv = f64(q1)))
  if (!categories) { r$T <- i32(); r$fitted <- f64(r$T) }
  r$rest <- length(readBin(con, "raw", 1e6))
  r
}

for (case in list(list("linear.geq", 0, 0), list("pql.geq", 1, 0), list("multinomial.geq", 0, 1))) {
  cat(case[[1]], "\n")
  r <- readgraph(file.path(dir, case[[1]]), case[[2]], case[[3]])
  check(r$magic == "GRVEQ3" && abs(r$version - 7.01) < 1e-6, "magic and version 7.01")
  check(r$p == 4, "p")
  check(r$rest == 0, "nothing after the last field")
  check(near(r$gammas[[length(r$gammas)]], g), "fixed effects")
  if (case[[2]]) {
    check(near(r$gammas[[1]], as.vector(fx$gammapql)), "PQL fixed effects")
    check(near(r$gammas[[2]], as.vector(fx$gammalaplace)), "Laplace fixed effects")
    check(r$gammas[[3]][1] == -1e36, "quadrature not run: -1e36 first")
  }
  for (b in list(list(1, "X", xc), list(2, "W", wc), list(3, "Z", zz))) {
    blk <- r$b[[b[[1]]]]; v <- b[[3]]
    check(blk$k == 1 && trimws(blk$names) == b[[2]], sprintf("%s: name", b[[2]]))
    check(near(blk$mean, mean(v)), sprintf("%s: mean = R mean", b[[2]]))
    check(near(blk$sd, sd(v)), sprintf("%s: SD = R sd", b[[2]]))
    check(near(as.vector(blk$table), pct(v)), sprintf("%s: percentile table", b[[2]]))
  }
  check(all(r$f1 == c(0, 0)) && all(r$f2 == c(0, 1, 0)), "fixed flags")
  ok <- c(TRUE, TRUE, TRUE, TRUE)
  for (k in seq_len(K)) {
    W <- matrix(0, 3, 4); W[1, 1] <- 1; W[1, 2] <- fx$z[k]; W[2, 3] <- 1; W[3, 4] <- 1
    A <- fx[[sprintf("A%d", k)]]; B <- fx[[sprintf("B%d", k)]]; cc <- as.vector(fx[[sprintf("c%d", k)]])
    ls <- if (k == 2) rep(-99, 2) else as.vector(solve(A, cc - B %*% g))
    V <- fx[[sprintf("V%d", k)]]; uh <- as.vector(fx[[sprintf("uhat%d", k)]])
    ok[1] <- ok[1] && near(r$u3[, k], uh)
    ok[2] <- ok[2] && near(r$ls3[, k], ls)
    fv3 <- as.vector(W %*% g)
    ok[3] <- ok[3] && near(r$fv3[, k], fv3)
    ok[4] <- ok[4] && near(r$pv3[, k], s2 * diag(V))
    ec3 <- fv3 + c(uh[1], 0, uh[2])
    for (j in seq_len(J)) {
      u <- (k - 1) * J + j; e <- r$l2[[u]]
      M <- fx[[sprintf("M%d", u)]]; F <- fx[[sprintf("F%d", u)]]; G <- fx[[sprintf("G%d", u)]]
      P <- fx[[sprintf("P%d", u)]]
      ls2 <- if (M[1, 1] < -1e34) rep(-99, 2) else
        as.vector(M %*% (as.vector(fx[[sprintf("cc%d", u)]]) - t(F) %*% g - t(G) %*% uh))
      D <- rbind(c(1, fx$w[u], 0), c(0, 0, 1))
      check(near(e$eb, as.vector(fx[[sprintf("rhat%d", u)]])) && near(e$ls, ls2) &&
              near(e$fv, as.vector(D %*% ec3)) && near(e$pv, s2 * diag(P + P %*% t(G) %*% V %*% G %*% P)),
            sprintf("level-2 unit %2d: EB, least squares, fitted, posterior variances", u))
    }
  }
  check(ok[1], "level-3 EB"); check(ok[2], "level-3 least squares (-99 for the singular unit 2)")
  check(ok[3], "level-3 W_k gamma"); check(ok[4], "level-3 s2 diag(V)")
  if (!case[[3]]) check(r$T == length(fx$fitted) && near(r$fitted, as.vector(fx$fitted)), "T and fitted values")
}
cat(if (failures == 0) "all checks passed\n" else sprintf("%d checks FAILED\n", failures))
