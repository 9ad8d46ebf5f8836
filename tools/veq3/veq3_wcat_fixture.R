# Reference values of weighted three-level ordinal fits (4 categories) by penalized quasi-likelihood.
#
# Data: tests/data/veq3/catpql3.csv (made by tools/veq3/veq3_catpql.R) with three sampling-weight
# variables added: V1 per record, V2 per level-2 unit and V3 per level-3 unit (seeded here),
# written to tests/data/veq3/wcatpql3.csv (columns l3, l2, yb, yo, ym, x, v1, v2, v3).
#
# Model: ORDINAL,4 on yo: logit P(yo <= c_k) = gamma_0 + gamma_1 x + (threshold k - 1) + u_k + r_jk,
# random intercepts at levels 2 and 3 (tau(pi), tau(beta)), the thresholds THOLD2 and THOLD3 fixed.
#
# Weights: normalised as tools/veq3/veq3_weights_fixture.R computes them; l1 = W(i|jk) W(j|k) W(k).
#
# Each macro step rebuilds, from the linear predictors eta of every record, its working variates
# z = eta + (y* - g) / (g (1 - g)) (g = logistic(eta), y* the indicators of y <= c_k) and their
# covariance R (entry (k, l) = 1 / ((1 - g_min(k,l)) g_max(k,l))), and fits the Gaussian model
#    z = X gamma + Z3 u_k + Z2 r_jk + e,   e ~ N(0, R / l1),   sigma2 fixed at 1,
# the model whose records carry the weight matrix l1 R^-1. Its maximum likelihood is found with a
# dense covariance per level-3 unit (taus by log-Cholesky parameters, nlminb then BFGS), gamma by
# generalized least squares, u and r their posterior means; iterated until nothing moves.
#
# The weighted covariance of the gammas is G S G, G the GLS covariance and S the sum of the
# weighted fixed-effect score terms: with U_i'U_i = l1_i R_i^-1 the record's rows are taken as
# the rows of U_i D_i (the products), and its score rows are sqrt(l1_i) U_i D_i (the score of
# the record has variance l1_i^2 D_i' R_i^-1 D_i); then, over these rows,
#    sum (g - R_k h)(g - R_k h)' + w2_j (R_j - R_k I_j) T_pi^-1 (..)' + w3_k R_k T_beta^-1 R_k'
# as in tools/veq3/veq3_wpql_fixture.R.
#
# Run by hand from the repository root: Rscript tools/veq3/veq3_wcat_fixture.R
# Writes tests/data/veq3/wcatpql3.csv and tests/data/veq3/wcatpql3.ref.
out <- "tests/data/veq3"
d0 <- read.csv(file.path(out, "catpql3.csv"))
set.seed(2628)
K <- length(unique(d0$l3))
J <- length(unique(d0$l2))
v2 <- round(runif(J, 0.3, 3), 3)
v3 <- round(runif(K, 0.5, 2.5), 3)
d <- data.frame(d0, v1 = round(runif(nrow(d0), 0.4, 2.2), 3),
                v2 = v2[match(d0$l2, unique(d0$l2))], v3 = v3[match(d0$l3, unique(d0$l3))])
write.csv(d, file.path(out, "wcatpql3.csv"), row.names = FALSE)

normalise <- function(d, u1, u2, u3) {
  k <- match(d$l3, unique(d$l3))
  j <- match(d$l2, unique(d$l2))
  kj <- k[!duplicated(j)]
  m1 <- as.vector(tapply(d$v1, j, mean))
  w2 <- d$v2[!duplicated(j)]
  Kall <- length(unique(d$l3))
  if (u3) Wk <- d$v3[!duplicated(k)]
  else if (u2) Wk <- as.vector(tapply(w2, kj, mean))
  else if (u1) Wk <- as.vector(tapply(m1, kj, mean))
  else Wk <- rep(1, Kall)
  Wk <- Wk / mean(Wk)
  raw2 <- if (u2) w2 else if (u1) m1 else rep(1, length(w2))
  Wjk <- raw2 / ave(raw2, kj)
  raw1 <- if (!u1) rep(1, nrow(d)) else if (u2 && !u3) d$v1 else d$v1 / m1[j]
  Wijk <- raw1 / ave(raw1, k)
  l2w <- Wjk * Wk[kj]
  l1w <- Wijk * l2w[j]
  list(l1 = l1w / mean(l1w), l2 = l2w / mean(l2w), l3 = Wk)
}

M <- 4; A <- M - 1; F <- 2 + A - 1; P <- 1; Q <- 1
N <- nrow(d)
cats <- sort(unique(d$yo))
ys <- t(sapply(d$yo, function(v) as.numeric(v <= cats[1:A])))
design <- function(xi) {
  D <- cbind(1, xi, matrix(0, A, A - 1))
  for (r in 2:A) D[r, 2 + r - 1] <- 1
  D
}
Ds <- lapply(d$x, design)
jj <- match(d$l2, unique(d$l2))
kk <- match(d$l3, unique(d$l3))
units <- split(seq_len(N), kk)

work <- function(eta, y) {
  g <- plogis(eta)
  R <- matrix(0, A, A)
  for (a in 1:A) for (b in 1:A) R[a, b] <- 1 / ((1 - g[min(a, b)]) * g[max(a, b)])
  list(z = eta + (y - g) / (g * (1 - g)), R = R)
}

lchol <- function(th) matrix(exp(2 * th), 1, 1)

fitcase <- function(tag, u1, u2, u3, con) {
  wt <- normalise(d, u1, u2, u3)
  cnt <- as.vector(table(factor(d$yo, levels = cats))) / N
  if (min(cnt) < 0.15) cnt[] <- 1 / M
  eta <- matrix(qlogis(cumsum(cnt)[1:A]), N, A, byrow = TRUE)
  th <- c(0, 0)
  prev <- NULL
  for (it in 1:300) {
    wk <- lapply(seq_len(N), function(i) work(eta[i, ], ys[i, ]))
    pieces <- lapply(units, function(ix) {
      X <- do.call(rbind, Ds[ix])
      z <- unlist(lapply(wk[ix], `[[`, "z"))
      R <- as.matrix(Matrix::bdiag(lapply(ix, function(i) wk[[i]]$R / wt$l1[i])))
      list(ix = ix, X = X, z = z, R = R, Z = X[, 1, drop = FALSE], j2 = rep(jj[ix], each = A))
    })
    vmat <- function(p, Tp, Tb) {
      V <- p$R + p$Z %*% Tb %*% t(p$Z)
      for (j in unique(p$j2)) {
        s <- which(p$j2 == j)
        V[s, s] <- V[s, s] + p$Z[s, , drop = FALSE] %*% Tp %*% t(p$Z[s, , drop = FALSE])
      }
      V
    }
    gls <- function(Tp, Tb) {
      G <- matrix(0, F, F); g <- numeric(F); ld <- 0; Vi <- list()
      for (p in pieces) {
        C <- chol(vmat(p, Tp, Tb)); Vinv <- chol2inv(C); ld <- ld + 2 * sum(log(diag(C)))
        G <- G + t(p$X) %*% Vinv %*% p$X; g <- g + t(p$X) %*% Vinv %*% p$z
        Vi[[length(Vi) + 1]] <- Vinv
      }
      gm <- solve(G, g); rss <- 0
      for (k in seq_along(pieces)) { r <- pieces[[k]]$z - pieces[[k]]$X %*% gm; rss <- rss + sum(r * (Vi[[k]] %*% r)) }
      list(gamma = as.vector(gm), cov = solve(G), ll = -0.5 * (ld + rss), Vi = Vi)
    }
    nll <- function(t) {
      r <- tryCatch(-gls(lchol(t[1]), lchol(t[2]))$ll, error = function(e) 1e300)
      if (is.finite(r)) r else 1e300
    }
    o <- nlminb(th, nll, control = list(rel.tol = 1e-14, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))
    opt <- optim(o$par, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
    th <- if (opt$value <= o$objective) opt$par else o$par
    Tp <- lchol(th[1]); Tb <- lchol(th[2])
    fit <- gls(Tp, Tb)
    neweta <- eta
    for (k in seq_along(pieces)) {
      p <- pieces[[k]]
      res <- fit$Vi[[k]] %*% (p$z - p$X %*% fit$gamma)
      uk <- Tb %*% t(p$Z) %*% res
      for (j in unique(p$j2)) {
        s <- which(p$j2 == j)
        rj <- Tp %*% t(p$Z[s, , drop = FALSE]) %*% res[s]
        for (i in p$ix[jj[p$ix] == j]) {
          b <- fit$gamma; b[1] <- b[1] + uk + rj
          neweta[i, ] <- Ds[[i]] %*% b
        }
      }
    }
    cur <- c(fit$gamma, Tp, Tb)
    change <- if (is.null(prev)) Inf else max(abs(cur - prev))
    prev <- cur
    eta <- neweta
    if (change < 1e-10) break
  }
  # The products of the records' rows U_i D_i and the weighted covariance.
  rows <- lapply(seq_len(N), function(i) {
    U <- chol(wt$l1[i] * solve(wk[[i]]$R))
    list(X = U %*% Ds[[i]], z = drop(U %*% wk[[i]]$z), S = sqrt(wt$l1[i]) * U %*% Ds[[i]])
  })
  Tpi <- solve(Tp); Tbi <- solve(Tb)
  G <- 0; g <- 0; Sig <- matrix(0, F, F)
  for (ix in units) {
    l2s <- split(ix, jj[ix])
    D <- Tbi; E <- 0; sh <- 0; Gk <- 0; gk <- 0; Sk <- 0; SWk <- 0; sk <- 0
    parts <- lapply(l2s, function(r2) {
      X <- do.call(rbind, lapply(rows[r2], `[[`, "X")); z <- unlist(lapply(rows[r2], `[[`, "z"))
      Z <- X[, 1, drop = FALSE]
      C <- crossprod(Z); CA <- crossprod(Z, Z); CAW <- crossprod(Z, X); b <- crossprod(Z, z)
      Mi <- solve(C + Tpi)
      list(X = X, z = z, Z = Z, CA = CA, CAW = CAW, b = b, Mi = Mi,
           R = t(CAW) %*% Mi, I = t(CA) %*% Mi, w2 = wt$l2[jj[r2[1]]],
           S = do.call(rbind, lapply(rows[r2], `[[`, "S")))
    })
    for (p in parts) {
      D <- D + crossprod(p$Z) - t(p$CA) %*% p$Mi %*% p$CA
      E <- E + crossprod(p$Z, p$X) - t(p$CA) %*% p$Mi %*% p$CAW
      sh <- sh + crossprod(p$Z, p$z) - t(p$CA) %*% p$Mi %*% p$b
      Gk <- Gk + crossprod(p$X) - t(p$CAW) %*% p$Mi %*% p$CAW
      gk <- gk + crossprod(p$X, p$z) - t(p$CAW) %*% p$Mi %*% p$b
    }
    Di <- solve(D)
    G <- G + Gk - t(E) %*% Di %*% E
    g <- g + gk - t(E) %*% Di %*% sh
    Rk <- t(E) %*% Di
    for (p in parts) {
      for (r in seq_len(nrow(p$S))) {
        s <- p$S[r, ]
        e <- (s - p$R %*% s[1]) - Rk %*% (s[1] - p$I %*% s[1])
        Sig <- Sig + e %*% t(e)
      }
      B <- p$R - Rk %*% p$I
      Sig <- Sig + p$w2 * B %*% Tpi %*% t(B)
    }
    Sig <- Sig + wt$l3[kk[ix[1]]] * Rk %*% Tbi %*% t(Rk)
  }
  Gi <- solve(G)
  cat(tag, "macro steps", it, "last change", change, "gamma from the products - GLS", max(abs(drop(Gi %*% g) - fit$gamma)),
      "covariance", max(abs(Gi - fit$cov)), "\n")
  wcov <- Gi %*% Sig %*% Gi
  put <- function(key, x) writeLines(paste(paste0(tag, "_", key), paste(sprintf("%.15g", as.numeric(x)), collapse = " ")), con)
  put("gamma", fit$gamma)
  put("se", sqrt(diag(wcov)))
  put("gamcov", fit$cov)
  put("taupi", Tp)
  put("taubeta", Tb)
}

con <- file(file.path(out, "wcatpql3.ref"), "w")
writeLines("# made by tools/veq3/veq3_wcat_fixture.R", con)
fitcase("o010", 0, 1, 0, con)
fitcase("o111", 1, 1, 1, con)
close(con)
