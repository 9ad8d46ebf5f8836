# More fixtures of ZUK3's within-clusters engine (the tests read them; they never run R).
#   Rscript tools/zuk3/make_within_more_fixtures.R   (from the repository root, after
#   make_within_fixtures.R, whose records it reads)
# within_wfit.txt: the records of within_fit.txt with a level-1, a row and a cluster weight
#   variable (w1, wr, wl as stored; the fit normalises each to a mean of 1), the ML fit of the
#   weighted model (designs scaled by sqrt(w1), row terms divided by sqrt(wr), column and cluster
#   terms by sqrt(wl), all normalised) by direct optimisation of the dense likelihood, and the
#   weighted covariance of its fixed effects in closed form: B X'V^-1 Vw V^-1 X B,
#   B = (X'V^-1 X)^-1, Vw = s2 W + sum_r wr Zr tau Zr' + sum_l wl (Zc d1 Zc' + Zs d2 Zs').
#   Layout: "w1" N; "wr" R; "wl" K (raw); "sigma2"; "tau"; "delta1"; "delta2"; "gamma" 5;
#   "deviance"; "wcov" 25 by rows.
# within_cumul.txt: the ML fit of the same records under the cumulative Z-structure: the column
#   effect of a record also enters every later record of its row. Layout as above without the
#   weights and "wcov".
# pqlw_b.*, pqlw_p.*: Bernoulli and Poisson data whose rows and columns lie in clusters, and
#   the estimates of each of the first four macro iterations of a PQL loop written here in R, as
#   tools/zuk3/make_pql_fixtures.R does for the other design.
suppressPackageStartupMessages(library(lme4))
out <- "tests/data/zuk3/"
v17 <- function(x) paste(sprintf("%.17g", x), collapse = " ")

lines <- readLines(paste0(out, "within_fit.txt"))
recs <- do.call(rbind, lapply(strsplit(lines[startsWith(lines, "rec ")], " "), function(f) as.numeric(f[-1])))
d <- data.frame(k = recs[, 1], r = recs[, 2], c = recs[, 3], y = recs[, 4], x = recs[, 5], w = recs[, 6],
                v = recs[, 7], z = recs[, 8])
N <- nrow(d); R <- max(d$r) + 1; C <- max(d$c) + 1; K <- max(d$k) + 1
X <- cbind(1, d$x, d$w, d$v, d$z)
Zr <- outer(d$r, 0:(R - 1), "==") * 1; Zc <- outer(d$c, 0:(C - 1), "==") * 1; Zs <- outer(d$k, 0:(K - 1), "==") * 1

# ML of ys = Xs g + Zrs b + Zcs c + Zss s + e by optim over the log variances.
mlfit <- function(Xs, ys, Zrs, Zcs, Zss) {
  n <- nrow(Xs)
  ZZr <- tcrossprod(Zrs); ZZc <- tcrossprod(Zcs); ZZs <- tcrossprod(Zss)
  dev <- function(th) {
    v <- exp(th)
    Vc <- chol(v[1] * diag(n) + v[2] * ZZr + v[3] * ZZc + v[4] * ZZs); Vi <- chol2inv(Vc)
    g <- solve(t(Xs) %*% Vi %*% Xs, t(Xs) %*% Vi %*% ys)
    r <- ys - Xs %*% g
    drop(2 * sum(log(diag(Vc))) + t(r) %*% Vi %*% r + n * log(2 * pi))
  }
  opt <- optim(log(c(1, 0.5, 0.3, 0.5)), dev, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
  opt <- optim(opt$par, dev, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
  opt <- optim(opt$par, dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
  v <- exp(opt$par)
  Vi <- solve(v[1] * diag(n) + v[2] * ZZr + v[3] * ZZc + v[4] * ZZs)
  B <- solve(t(Xs) %*% Vi %*% Xs)
  list(v = v, Vi = Vi, B = B, g = B %*% t(Xs) %*% Vi %*% ys, dev = opt$value)
}

set.seed(4701)
w1 <- round(runif(N, 0.5, 2), 3); wr <- round(runif(R, 0.5, 2), 3); wl <- round(runif(K, 0.5, 2), 3)
n1 <- w1 / mean(w1); nr <- wr / mean(wr); nl <- wl / mean(wl)
s <- sqrt(n1)
colclus <- sapply(0:(C - 1), function(c) d$k[d$c == c][1])
Xs <- s * X; ys <- s * d$y
Zrs <- s * Zr %*% diag(1 / sqrt(nr)); Zcs <- s * Zc %*% diag(1 / sqrt(nl[colclus + 1])); Zss <- s * Zs %*% diag(1 / sqrt(nl))
f <- mlfit(Xs, ys, Zrs, Zcs, Zss)
v <- f$v
Vw <- v[1] * diag(n1) + v[2] * Zrs %*% diag(nr) %*% t(Zrs) + v[3] * Zcs %*% diag(nl[colclus + 1]) %*% t(Zcs) +
  v[4] * Zss %*% diag(nl) %*% t(Zss)
wcov <- f$B %*% t(Xs) %*% f$Vi %*% Vw %*% f$Vi %*% Xs %*% f$B
con <- file(paste0(out, "within_wfit.txt"), "w")
g <- function(...) writeLines(paste(...), con)
g("w1", v17(w1)); g("wr", v17(wr)); g("wl", v17(wl))
g("sigma2", v17(v[1])); g("tau", v17(v[2])); g("delta1", v17(v[3])); g("delta2", v17(v[4]))
g("gamma", v17(f$g)); g("deviance", v17(f$dev)); g("wcov", v17(as.vector(t(wcov))))
close(con)
cat("weighted deviance", f$dev, "\n")

# The cumulative Z-structure: record i's column effect enters records i, i+1, ... of its row.
Zcum <- Zc
for (i in seq_len(N)) {
  prev <- which(d$r == d$r[i] & seq_len(N) < i)
  if (length(prev)) Zcum[i, ] <- Zcum[i, ] + colSums(Zc[prev, , drop = FALSE])
}
f <- mlfit(X, d$y, Zr, Zcum, Zs)
con <- file(paste0(out, "within_cumul.txt"), "w")
g <- function(...) writeLines(paste(...), con)
g("sigma2", v17(f$v[1])); g("tau", v17(f$v[2])); g("delta1", v17(f$v[3])); g("delta2", v17(f$v[4]))
g("gamma", v17(f$g)); g("deviance", v17(f$dev))
close(con)
cat("cumulative deviance", f$dev, "\n")

# PQL of the within-clusters design.
simulate <- function(seed, kind) {
  set.seed(seed)
  K <- if (kind == "b") 12 else 8; rows <- NULL; recsw <- NULL; r0 <- 0; c0 <- 0; clusofcol <- NULL
  for (k in 1:K) {
    # Bernoulli: every row in every column of its cluster, so that the linear fit's variance
    # components stand clear of 0.
    nrk <- if (kind == "b") 6 else 5; nck <- if (kind == "b") 5 else 4
    for (r in 1:nrk) {
      cols <- if (kind == "b") seq_len(nck) else sort(sample(nck, sample(3:4, 1)))
      recsw <- rbind(recsw, data.frame(row = r0 + r, col = c0 + cols, clus = k))
    }
    r0 <- r0 + nrk; c0 <- c0 + nck; clusofcol <- c(clusofcol, rep(k, nck))
  }
  R <- r0; C <- c0
  dd <- recsw
  dd$x <- round(rnorm(nrow(dd), 0, if (kind == "b") 1 else 0.5), 4)
  sd <- if (kind == "b") c(1.2, 1, 1.2) else c(0.7, 0.5, 0.4)
  br <- rnorm(R, 0, sd[1]); bc <- rnorm(C, 0, sd[2]); bk <- rnorm(K, 0, sd[3])
  eta <- -0.3 + 0.8 * dd$x + br[dd$row] + bc[dd$col] + bk[dd$clus]
  dd$y <- if (kind == "b") rbinom(nrow(dd), 1, plogis(eta)) else rpois(nrow(dd), exp(1.8 + 0.3 * (eta + 0.3)))
  if (kind == "p") dd$y[1] <- max(dd$y)
  list(d = dd[, c("row", "col", "clus", "y", "x")], R = R, C = C, K = K, clusofcol = clusofcol)
}

source("tools/zuk3/pqlloop.R")

for (kind in c("b", "p")) {
  s <- simulate(4712, kind)
  writepqlfixture(s, paste0("pqlw_", kind), kind, polish = TRUE)
  cat(paste0("pqlw_", kind), nrow(s$d), "records\n")
}
