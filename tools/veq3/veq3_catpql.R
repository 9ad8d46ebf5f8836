# References for VEQ3 category runs on three-level data (tests/data/veq3/catpql3.csv):
# the penalized quasi-likelihood loop written out: per macro iteration the working variates z and
# the covariance R of each record's working variates (multinomial: (diag(p) - pp')^-1, ordinal:
# 1 / ((1 - g_k) g_l), k <= l), then the Gaussian model z = X gamma + Z3 u_k + Z2 r_jk + e,
# e ~ N(0, R), sigma2 fixed at 1, whose maximum likelihood (not REML) is found with a dense
# covariance per level-3 unit (optim over log-Cholesky factors of tau(pi) and tau(beta)), gamma by
# generalized least squares, u and r their posterior means; iterated until nothing moves.
# Models: intercept random at levels 2 and 3 in every equation, x fixed; ordinal thresholds fixed.
#  - bern: the Bernoulli fit of yb (logit P(yb = 1)), the reference of MULTINOMIAL,2 and
#    ORDINAL,2 on yb, whose gammas are its negatives;
#  - ord4: ORDINAL,4 on yo; mult4: MULTINOMIAL,4 on ym (the highest category the reference);
#  - mult4con: mult4 with the x slopes of categories 1 and 3 held equal (CONSTRAIN:0,1,0,0,0,1):
#    the design of the six gammas times the 6 x 5 matrix that maps the kept gammas onto them;
# The variance parameters are found by nlminb from two starts, polished by BFGS.
#  - ordinal::clmm of yo with (1|l3) + (1|l3:l2) for the signs and threshold order.
# Writes tests/data/veq3/catpql3.csv and tests/data/veq3/catpql3.ref.
suppressMessages(library(ordinal))
set.seed(2603)
K <- 12; J <- 4; n <- 8
l3 <- rep(1:K, each = J * n)
l2 <- rep(1:(K * J), each = n)
x <- round(rnorm(K * J * n), 3)
u3 <- rnorm(K, sd = 0.6)[l3]
u2 <- rnorm(K * J, sd = 0.8)[l2]
lp <- 0.9 * x + u3 + u2
yb <- as.integer(runif(length(x)) < plogis(-0.3 + lp))
v <- runif(length(x))
yo <- 1 + (v > plogis(-1.0 - lp)) + (v > plogis(0.2 - lp)) + (v > plogis(1.3 - lp))
e <- cbind(0.4 + 0.7 * x + u3 + u2, -0.2 - 0.5 * x + 0.5 * (u3 + u2), 0.1 + 0.3 * x - 0.5 * u2, 0)
pr <- exp(e) / rowSums(exp(e))
ym <- apply(pr, 1, function(p) sample(1:4, 1, prob = p))
dat <- data.frame(l3 = l3, l2 = 100 * l3 + (l2 - 1) %% J, yb = yb, yo = yo, ym = ym, x = x)
write.csv(dat, "tests/data/veq3/catpql3.csv", row.names = FALSE)

out <- character()
put <- function(key, v) out <<- c(out, sprintf("%s %s", key, paste(sprintf("%.12g", v), collapse = " ")))

# Design rows of one record (A rows): multinomial set e holds (1, x) in columns 2e-1, 2e;
# ordinal (1, x, THOLD2 .. THOLD(M-1)), row r >= 2 with 1 in the column of threshold r.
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

work <- function(kind, eta, ys) {
  A <- length(eta)
  if (kind == "ord") {
    g <- plogis(eta)
    z <- eta + (ys - g) / (g * (1 - g))
    R <- matrix(0, A, A)
    for (k in 1:A) for (l in 1:A) R[k, l] <- 1 / ((1 - g[min(k, l)]) * g[max(k, l)])
  } else {
    p <- exp(eta) / (1 + sum(exp(eta)))
    Wm <- diag(p, A) - tcrossprod(p)
    R <- solve(Wm)
    z <- eta + R %*% (ys - p)
  }
  list(z = as.vector(z), R = R)
}

lchol <- function(th, q) {
  L <- matrix(0, q, q); L[lower.tri(L, diag = TRUE)] <- th
  diag(L) <- exp(diag(L)); L %*% t(L)
}

fitpql <- function(kind, y, M, con = NULL) {
  A <- M - 1
  cats <- sort(unique(y))
  ys <- t(sapply(y, function(v) if (kind == "ord") as.numeric(v <= cats[1:A]) else as.numeric(v == cats[1:A])))
  if (A == 1) ys <- matrix(ys, ncol = 1)
  N <- length(y)
  cnt <- as.vector(table(factor(y, levels = cats))) / N
  if (min(cnt) < 0.15) cnt[] <- 1 / M
  eta <- if (kind == "ord") qlogis(cumsum(cnt)[1:A]) else log(cnt[1:A] / cnt[M])
  eta <- matrix(eta, N, A, byrow = TRUE)
  rc <- randcols(kind, A); q <- length(rc)
  units <- split(1:N, dat$l3)
  F <- if (is.null(con)) ncol(design(kind, A, 0)) else ncol(con)
  nt <- q * (q + 1) / 2
  th <- c(rep(0, nt), rep(0, nt))
  gam <- rep(0, F)
  for (it in 1:200) {
    # Working data and the dense pieces per level-3 unit.
    pieces <- lapply(units, function(ix) {
      zs <- numeric(); Xs <- NULL; Rs <- list(); Z2 <- list()
      for (i in ix) {
        wk <- work(kind, eta[i, ], ys[i, ])
        D <- design(kind, A, x[i])
        zs <- c(zs, wk$z); Xs <- rbind(Xs, D); Rs[[length(Rs) + 1]] <- wk$R
      }
      R <- as.matrix(Matrix::bdiag(Rs))
      Z <- Xs[, rc, drop = FALSE]
      if (!is.null(con)) Xs <- Xs %*% con
      j2 <- rep(dat$l2[ix], each = A)
      list(z = zs, X = Xs, R = R, Z = Z, j2 = j2, ix = ix)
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
        V <- vmat(p, Tp, Tb); C <- chol(V)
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
    # BFGS alone can stall at a variance near 0: nlminb from the last point and from T = I,
    # the better optimum polished by BFGS.
    starts <- list(th, rep(0, 2 * nt))
    best <- NULL
    for (s0 in starts) {
      o <- nlminb(s0, nll, control = list(rel.tol = 1e-14, x.tol = 1e-12, eval.max = 5000, iter.max = 2000))
      if (is.null(best) || o$objective < best$objective) best <- o
    }
    opt <- optim(best$par, nll, method = "BFGS", control = list(reltol = 1e-15, maxit = 1000))
    th <- if (opt$value <= best$objective) opt$par else best$par
    Tp <- lchol(th[1:nt], q); Tb <- lchol(th[nt + 1:nt], q)
    fit <- gls(Tp, Tb)
    # Posterior means and the new linear predictors.
    neweta <- eta
    for (k in seq_along(pieces)) {
      p <- pieces[[k]]
      res <- fit$Vi[[k]] %*% (p$z - p$X %*% fit$gamma)
      uk <- Tb %*% t(p$Z) %*% res
      for (j in unique(p$j2)) {
        s <- which(p$j2 == j)
        rj <- Tp %*% t(p$Z[s, , drop = FALSE]) %*% res[s]
        for (i in p$ix[dat$l2[p$ix] == j]) {
          D <- design(kind, A, x[i])
          b <- if (is.null(con)) fit$gamma else as.vector(con %*% fit$gamma)
          b[rc] <- b[rc] + uk + rj
          neweta[i, ] <- D %*% b
        }
      }
    }
    change <- max(abs(c(fit$gamma, Tp, Tb) - c(gam, if (it > 1) c(Tp0, Tb0) else 0 * c(Tp, Tb))))
    gam <- fit$gamma; Tp0 <- Tp; Tb0 <- Tb
    eta <- neweta
    if (it > 1 && change < 1e-10) break
  }
  cat(kind, M, "macro iterations", it, "\n")
  list(gamma = gam, se = sqrt(diag(fit$cov)), taupi = Tp, taubeta = Tb)
}

emit <- function(tag, f) {
  put(paste0(tag, "_gamma"), f$gamma)
  put(paste0(tag, "_se"), f$se)
  put(paste0(tag, "_taupi"), f$taupi)
  put(paste0(tag, "_taubeta"), f$taubeta)
}
# The Bernoulli fit: the two-category form with the indicator of yb = 1 as its category.
bern <- fitpql("mult", 1 - yb, 2)
emit("bern", bern)
emit("ord4", fitpql("ord", yo, 4))
emit("mult4", fitpql("mult", ym, 4))
con <- matrix(0, 6, 5); con[cbind(1:5, 1:5)] <- 1; con[6, 2] <- 1
emit("mult4con", fitpql("mult", ym, 4, con))
dat$f3 <- factor(dat$l3); dat$f2 <- factor(dat$l2)
cm <- clmm(factor(yo) ~ x + (1 | f3) + (1 | f3:f2), data = dat)
put("clmm_beta", coef(cm)["x"])
put("clmm_theta", cm$alpha)
writeLines(c("# tools/veq3/veq3_catpql.R", out), "tests/data/veq3/catpql3.ref")
