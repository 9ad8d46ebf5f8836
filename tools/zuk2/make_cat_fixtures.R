# Crossed multinomial and ordinal oracle: small simulated three-category outcomes with random row
# and column effects, and the estimates of the first two macro iterations of a category PQL loop
# written here in R. Every macro iteration is the ML fit (dense, by optim) of the linear model of
# the stacked working outcomes of the two category equations of each record, whose level-1
# covariance within a record is the inverse of its weight matrix (sigma2 fixed at 1); the next
# working data come from the fitted linear predictors with the empirical-Bayes effects.
# Run from the repository root: Rscript tools/zuk2/make_cat_fixtures.R [ord|mult]
out <- "tests/data/zuk2/"

simulate <- function(seed, kind) {
  set.seed(seed)
  nr <- 30; nc <- 12
  d <- do.call(rbind, lapply(0:(nr - 1), function(r) {
    k <- sample(5:9, 1)
    data.frame(row = r, col = sort(sample(0:(nc - 1), k)))
  }))
  n <- nrow(d)
  d$x1 <- round(rnorm(n, 0, 1), 4)
  br <- rnorm(nr, 0, 1.0); bc <- rnorm(nc, 0, 0.8)
  if (kind == "ord") {
    lin <- 0.8 * d$x1 + br[d$row + 1] + bc[d$col + 1]
    p1 <- plogis(-0.6 - lin); p2 <- plogis(0.8 - lin)
    u <- runif(n)
    d$y <- ifelse(u < p1, 1, ifelse(u < p2, 2, 3))
  } else {
    e1 <- 0.3 + 0.7 * d$x1 + br[d$row + 1]
    e2 <- 0.1 - 0.5 * d$x1 + bc[d$col + 1]
    s <- 1 + exp(e1) + exp(e2)
    u <- runif(n)
    d$y <- ifelse(u < exp(e1) / s, 1, ifelse(u < (exp(e1) + exp(e2)) / s, 2, 3))
  }
  d <- d[order(d$row), c("row", "col", "y", "x1")]
  list(d = d, nr = nr, nc = nc)
}

# Stacked design of the two equations of every record (record-major: eq 1, eq 2).
# Ordinal: eta_e = g0 + g1 x1 + (e == 2) d2 + b_row + c_col.
# Multinomial: eta_1 = g0(1) + g1(1) x1 + b_row, eta_2 = g0(2) + g1(2) x1 + c_col.
design <- function(d, kind, nr, nc) {
  n <- nrow(d)
  X <- matrix(0, 2 * n, if (kind == "ord") 3 else 4)
  Zr <- matrix(0, 2 * n, nr); Zc <- matrix(0, 2 * n, nc)
  for (i in 1:n) {
    a <- 2 * i - 1; b <- 2 * i
    if (kind == "ord") {
      X[a, ] <- c(1, d$x1[i], 0); X[b, ] <- c(1, d$x1[i], 1)
      Zr[a, d$row[i] + 1] <- 1; Zr[b, d$row[i] + 1] <- 1
      Zc[a, d$col[i] + 1] <- 1; Zc[b, d$col[i] + 1] <- 1
    } else {
      X[a, ] <- c(1, d$x1[i], 0, 0); X[b, ] <- c(0, 0, 1, d$x1[i])
      Zr[a, d$row[i] + 1] <- 1
      Zc[b, d$col[i] + 1] <- 1
    }
  }
  list(X = X, Zr = Zr, Zc = Zc)
}

# The covariance of a record's working outcomes (the inverse of its weight matrix).
catcov <- function(kind, p) {
  if (kind == "ord") {
    M <- matrix(0, 2, 2)
    for (k in 1:2) for (l in k:2) M[k, l] <- M[l, k] <- 1 / ((1 - p[k]) * p[l])
    M
  } else {
    solve(diag(p) - p %*% t(p))
  }
}

probs <- function(kind, eta) {
  if (kind == "ord") plogis(eta) else exp(eta) / (1 + sum(exp(eta)))
}

working <- function(kind, eta, ind, p) {
  if (kind == "ord") eta + (ind - p) / (p * (1 - p))
  else eta + solve(diag(p) - p %*% t(p), ind - p)
}

fit <- function(D, z, R) {
  X <- D$X; Rr <- tcrossprod(D$Zr); Rc <- tcrossprod(D$Zc)
  n <- length(z)
  parts <- function(th) {
    V <- exp(th[1]) * Rr + exp(th[2]) * Rc + R
    Vi <- solve(V)
    g <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% z)
    r <- z - X %*% g
    ll <- -0.5 * (n * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
    list(Vi = Vi, g = g, r = r, ll = ll)
  }
  o <- optim(c(log(0.3), log(0.3)), function(th) -parts(th)$ll, method = "BFGS",
             control = list(reltol = 1e-12, maxit = 500))
  p <- parts(o$par)
  tr <- exp(o$par[1]); tc <- exp(o$par[2])
  b <- tr * t(D$Zr) %*% p$Vi %*% p$r; cc <- tc * t(D$Zc) %*% p$Vi %*% p$r
  list(g = as.numeric(p$g), tr = tr, tc = tc,
       eta = as.numeric(X %*% p$g + D$Zr %*% b + D$Zc %*% cc))
}

catpql <- function(d, kind, nr, nc, macros) {
  n <- nrow(d)
  vals <- sort(unique(d$y))
  pi <- as.numeric(table(factor(d$y, levels = vals))) / n
  if (min(pi) < 0.15) pi <- rep(1 / 3, 3)
  ind <- t(sapply(d$y, function(v) if (kind == "ord") as.numeric(vals[1:2] >= v) else as.numeric(vals[1:2] == v)))
  if (kind == "ord") { p0 <- cumsum(pi)[1:2]; eta0 <- qlogis(p0) }
  else { p0 <- pi[1:2]; eta0 <- log(pi[1:2] / pi[3]) }
  eta <- matrix(eta0, n, 2, byrow = TRUE); P <- matrix(p0, n, 2, byrow = TRUE)
  D <- design(d, kind, nr, nc)
  res <- list()
  for (m in 1:macros) {
    z <- numeric(2 * n); R <- matrix(0, 2 * n, 2 * n)
    for (i in 1:n) {
      k <- (2 * i - 1):(2 * i)
      z[k] <- working(kind, eta[i, ], ind[i, ], P[i, ])
      R[k, k] <- catcov(kind, P[i, ])
    }
    f <- fit(D, z, R)
    f$z1 <- z[1:4]
    res[[m]] <- f
    eta <- matrix(f$eta, n, 2, byrow = TRUE)
    eta[eta > 30] <- 2; eta[eta < -30] <- -2
    P <- t(apply(eta, 1, function(e) probs(kind, e)))
  }
  res
}

# One kind may be named on the command line (ord or mult); both by default.
kinds <- commandArgs(trailingOnly = TRUE)
if (length(kinds) == 0) kinds <- c("ord", "mult")
for (kind in kinds) {
  s <- simulate(if (kind == "ord") 4411 else 4412, kind)
  name <- paste0("cat_", kind)
  write.csv(s$d, paste0(out, name, ".csv"), row.names = FALSE)
  write.csv(data.frame(w1 = rep(0, s$nr)), paste0(out, name, "_rows.csv"), row.names = FALSE)
  write.csv(data.frame(z1 = rep(0, s$nc)), paste0(out, name, "_cols.csv"), row.names = FALSE)
  res <- catpql(s$d, kind, s$nr, s$nc, 2)
  con <- file(paste0(out, name, ".ref"), "w")
  for (m in seq_along(res)) {
    f <- res[[m]]
    writeLines(sprintf("m%d_g%d %.10g", m, seq_along(f$g) - 1, f$g), con)
    writeLines(sprintf("m%d_taurows %.10g", m, f$tr), con)
    writeLines(sprintf("m%d_taucols %.10g", m, f$tc), con)
    writeLines(sprintf("m%d_z%d %.10g", m, 1:4, f$z1), con)
  }
  close(con)
}
