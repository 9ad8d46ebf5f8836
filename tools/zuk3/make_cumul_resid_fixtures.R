# What the residual files of a ZUK3 fit under DEFLECTION:CUMULATIVE hold, for the records of
# within_fit.txt (the tests read the result; they never run R):
#   Rscript tools/zuk3/make_cumul_resid_fixtures.R   (from the repository root, after
#   make_within_fixtures.R)
# Two models of the same records, each fitted by ML (direct optimisation of the dense likelihood):
#   within: the design "(row by column) within clusters", where the column effect of a record also
#           enters every later record of its row;
#   full:   the design "row by (column within clusters)", where the column and the cluster effect
#           of a record both enter every later record of its row.
# At the optimum: the EB effects u = G Z' V^-1 (y - X g) of every row, column and cluster, their
# posterior variances diag(G - G Z' V^-1 Z G) (given the fixed effects), and per record the fitted
# value X g + Z u with Z the cumulated design (the level-1 file's FITVAL).
# Layout of cumul_resid.txt, one line per key "<model>_<item>": sigma2, tau, delta1, delta2, gamma
# (lme4's order: intercept, x, w, v, z), deviance, fit (N), rowef, rowpv (R), colef, colpv (C),
# clusef, cluspv (K).
out <- "tests/data/zuk3/"
v17 <- function(x) paste(sprintf("%.17g", x), collapse = " ")

lines <- readLines(paste0(out, "within_fit.txt"))
recs <- do.call(rbind, lapply(strsplit(lines[startsWith(lines, "rec ")], " "), function(f) as.numeric(f[-1])))
d <- data.frame(k = recs[, 1], r = recs[, 2], c = recs[, 3], y = recs[, 4], x = recs[, 5], w = recs[, 6],
                v = recs[, 7], z = recs[, 8])
N <- nrow(d); R <- max(d$r) + 1; C <- max(d$c) + 1; K <- max(d$k) + 1
X <- cbind(1, d$x, d$w, d$v, d$z)
Zr <- outer(d$r, 0:(R - 1), "==") * 1; Zc <- outer(d$c, 0:(C - 1), "==") * 1; Zs <- outer(d$k, 0:(K - 1), "==") * 1

# Record i carries its own effect and those of the records before it in its row.
cumulate <- function(Z) {
  Zcum <- Z
  for (i in seq_len(N)) {
    prev <- which(d$r == d$r[i] & seq_len(N) < i)
    if (length(prev)) Zcum[i, ] <- Zcum[i, ] + colSums(Z[prev, , drop = FALSE])
  }
  Zcum
}

mlfit <- function(Zc, Zs) {
  ZZr <- tcrossprod(Zr); ZZc <- tcrossprod(Zc); ZZs <- tcrossprod(Zs)
  dev <- function(th) {
    v <- exp(th)
    Vc <- chol(v[1] * diag(N) + v[2] * ZZr + v[3] * ZZc + v[4] * ZZs); Vi <- chol2inv(Vc)
    g <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% d$y)
    r <- d$y - X %*% g
    drop(2 * sum(log(diag(Vc))) + t(r) %*% Vi %*% r + N * log(2 * pi))
  }
  opt <- optim(log(c(1, 0.5, 0.3, 0.5)), dev, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
  opt <- optim(opt$par, dev, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
  opt <- optim(opt$par, dev, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
  v <- exp(opt$par)
  Vi <- solve(v[1] * diag(N) + v[2] * ZZr + v[3] * ZZc + v[4] * ZZs)
  g <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% d$y)
  e <- Vi %*% (d$y - X %*% g)
  eb <- function(Z, t) as.numeric(t * t(Z) %*% e)
  pv <- function(Z, t) t - t^2 * diag(t(Z) %*% Vi %*% Z)
  u <- list(r = eb(Zr, v[2]), c = eb(Zc, v[3]), s = eb(Zs, v[4]))
  list(v = v, g = g, dev = opt$value, u = u,
       pv = list(r = pv(Zr, v[2]), c = pv(Zc, v[3]), s = pv(Zs, v[4])),
       fit = as.numeric(X %*% g + Zr %*% u$r + Zc %*% u$c + Zs %*% u$s))
}

Zccum <- cumulate(Zc)
con <- file(paste0(out, "cumul_resid.txt"), "w")
for (m in c("within", "full")) {
  f <- if (m == "within") mlfit(Zccum, Zs) else mlfit(Zccum, cumulate(Zs))
  g <- function(key, x) writeLines(paste(paste0(m, "_", key), v17(x)), con)
  g("sigma2", f$v[1]); g("tau", f$v[2]); g("delta1", f$v[3]); g("delta2", f$v[4])
  g("gamma", f$g); g("deviance", f$dev); g("fit", f$fit)
  g("rowef", f$u$r); g("rowpv", f$pv$r); g("colef", f$u$c); g("colpv", f$pv$c)
  g("clusef", f$u$s); g("cluspv", f$pv$s)
  cat(m, "deviance", f$dev, "\n")
}
close(con)
