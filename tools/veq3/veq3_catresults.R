# References for the result extras of VEQ3 category runs on tests/data/veq3/catpql3.csv: the
# penalized quasi-likelihood loop of tools/veq3/veq3_catpql.R (ORDINAL,4 on yo and MULTINOMIAL,4 on ym,
# intercept random at levels 2 and 3 in every equation, x fixed, sigma2 held at 1, maximum
# likelihood of the working model with a dense covariance per level-3 unit) run to convergence,
# and from its last pass:
#  - <tag>_p: per record (file order) the fitted probabilities of the working data (ordinal the
#    cumulative P(y <= c_k), multinomial P(y = c_k), k = 1..3);
#  - <tag>_u: per level-3 unit the posterior means of its random effects (unit by unit);
#  - <tag>_r: per level-2 unit the posterior means of its random effects (unit by unit);
#  - <tag>_wald<h>: the Wald chi-square of hypothesis h from the loop's gammas and model-based
#    covariance (ordinal: h1 gamma1 = 0, h2 gamma2 = gamma3 = 0; multinomial: h1 gamma1 = gamma3,
#    h2 gamma1 = gamma3 = gamma5 = 0, the slopes of x).
# The statistics of the robust matrices come from tools/veq3/veq3_catfiles.R.
# Writes tests/data/veq3/catextras.ref.  Run by hand: Rscript tools/veq3/veq3_catresults.R
dat <- read.csv("tests/data/veq3/catpql3.csv")
x <- dat$x
out <- character()
put <- function(key, v) out <<- c(out, sprintf("%s %s", key, paste(sprintf("%.12g", v), collapse = " ")))

design <- function(kind, A, xi) {
  if (kind == "mult") {
    D <- matrix(0, A, 2 * A)
    for (e in 1:A) D[e, 2 * e - 1:0] <- c(1, xi)
  } else {
    D <- cbind(1, xi, matrix(0, A, A - 1))
    if (A > 1) for (r in 2:A) D[r, 2 + r - 1] <- 1
  }
  D
}
randcols <- function(kind, A) if (kind == "mult") 2 * (1:A) - 1 else 1
probs <- function(kind, eta) if (kind == "ord") plogis(eta) else exp(eta) / (1 + sum(exp(eta)))

work <- function(kind, eta, ys) {
  A <- length(eta)
  if (kind == "ord") {
    g <- plogis(eta)
    z <- eta + (ys - g) / (g * (1 - g))
    R <- matrix(0, A, A)
    for (k in 1:A) for (l in 1:A) R[k, l] <- 1 / ((1 - g[min(k, l)]) * g[max(k, l)])
  } else {
    p <- exp(eta) / (1 + sum(exp(eta)))
    R <- solve(diag(p, A) - tcrossprod(p))
    z <- eta + R %*% (ys - p)
  }
  list(z = as.vector(z), R = R)
}

lchol <- function(th, q) {
  L <- matrix(0, q, q); L[lower.tri(L, diag = TRUE)] <- th
  diag(L) <- exp(diag(L)); L %*% t(L)
}

fitpql <- function(kind, y, M) {
  A <- M - 1
  cats <- sort(unique(y))
  ys <- t(sapply(y, function(v) if (kind == "ord") as.numeric(v <= cats[1:A]) else as.numeric(v == cats[1:A])))
  N <- length(y)
  cnt <- as.vector(table(factor(y, levels = cats))) / N
  if (min(cnt) < 0.15) cnt[] <- 1 / M
  eta <- if (kind == "ord") qlogis(cumsum(cnt)[1:A]) else log(cnt[1:A] / cnt[M])
  eta <- matrix(eta, N, A, byrow = TRUE)
  rc <- randcols(kind, A); q <- length(rc)
  units <- split(1:N, dat$l3)
  F <- ncol(design(kind, A, 0))
  nt <- q * (q + 1) / 2
  th <- c(rep(0, nt), rep(0, nt))
  gam <- rep(0, F)
  for (it in 1:200) {
    # The probabilities of this pass's working data.
    pw <- t(apply(eta, 1, function(e) probs(kind, e)))
    pieces <- lapply(units, function(ix) {
      zs <- numeric(); Xs <- NULL; Rs <- list()
      for (i in ix) {
        wk <- work(kind, eta[i, ], ys[i, ])
        zs <- c(zs, wk$z); Xs <- rbind(Xs, design(kind, A, x[i])); Rs[[length(Rs) + 1]] <- wk$R
      }
      list(z = zs, X = Xs, R = as.matrix(Matrix::bdiag(Rs)), Z = Xs[, rc, drop = FALSE],
           j2 = rep(dat$l2[ix], each = A), ix = ix)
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
        C <- chol(vmat(p, Tp, Tb))
        Vinv <- chol2inv(C); ld <- ld + 2 * sum(log(diag(C)))
        G <- G + t(p$X) %*% Vinv %*% p$X; g <- g + t(p$X) %*% Vinv %*% p$z
        Vi[[length(Vi) + 1]] <- Vinv
      }
      gm <- solve(G, g)
      rss <- 0
      for (k in seq_along(pieces)) { r <- pieces[[k]]$z - pieces[[k]]$X %*% gm; rss <- rss + sum(r * (Vi[[k]] %*% r)) }
      list(gamma = as.vector(gm), cov = solve(G), ll = -0.5 * (ld + rss), Vi = Vi)
    }
    nll <- function(t) -gls(lchol(t[1:nt], q), lchol(t[nt + 1:nt], q))$ll
    best <- NULL
    for (s0 in list(th, rep(0, 2 * nt))) {
      o <- nlminb(s0, nll, control = list(rel.tol = 1e-14, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))
      if (is.null(best) || o$objective < best$objective) best <- o
    }
    opt <- optim(best$par, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
    th <- if (opt$value <= best$objective) opt$par else best$par
    Tp <- lchol(th[1:nt], q); Tb <- lchol(th[nt + 1:nt], q)
    fit <- gls(Tp, Tb)
    neweta <- eta
    U <- NULL; Rj <- NULL
    for (k in seq_along(pieces)) {
      p <- pieces[[k]]
      res <- fit$Vi[[k]] %*% (p$z - p$X %*% fit$gamma)
      uk <- Tb %*% t(p$Z) %*% res
      U <- rbind(U, t(uk))
      for (j in unique(p$j2)) {
        s <- which(p$j2 == j)
        rj <- Tp %*% t(p$Z[s, , drop = FALSE]) %*% res[s]
        Rj <- rbind(Rj, t(rj))
        for (i in p$ix[dat$l2[p$ix] == j]) {
          b <- fit$gamma; b[rc] <- b[rc] + uk + rj
          neweta[i, ] <- design(kind, A, x[i]) %*% b
        }
      }
    }
    change <- max(abs(c(fit$gamma, Tp, Tb) - c(gam, if (it > 1) c(Tp0, Tb0) else 0 * c(Tp, Tb))))
    gam <- fit$gamma; Tp0 <- Tp; Tb0 <- Tb
    eta <- neweta
    if (it > 1 && change < 1e-10) break
  }
  cat(kind, M, "macro iterations", it, "\n")
  list(gamma = gam, cov = fit$cov, p = pw, u = U, r = Rj)
}

wald <- function(g, V, C) {
  e <- C %*% g
  as.numeric(t(e) %*% solve(C %*% V %*% t(C)) %*% e)
}
hyp <- list(
  ord4 = list(rbind(c(0, 1, 0, 0)), rbind(c(0, 0, 1, 0), c(0, 0, 0, 1))),
  mult4 = list(rbind(c(0, 1, 0, -1, 0, 0)), rbind(c(0, 1, 0, 0, 0, 0), c(0, 0, 0, 1, 0, 0), c(0, 0, 0, 0, 0, 1))))
fits <- list(ord4 = fitpql("ord", dat$yo, 4), mult4 = fitpql("mult", dat$ym, 4))
for (tag in names(fits)) {
  f <- fits[[tag]]
  put(paste0(tag, "_gamma"), f$gamma)
  put(paste0(tag, "_p"), t(f$p))
  put(paste0(tag, "_u"), t(f$u))
  put(paste0(tag, "_r"), t(f$r))
  for (h in seq_along(hyp[[tag]])) put(sprintf("%s_wald%d", tag, h), wald(f$gamma, f$cov, hyp[[tag]][[h]]))
}
writeLines(c("# tools/veq3/veq3_catresults.R", out), "tests/data/veq3/catextras.ref")
