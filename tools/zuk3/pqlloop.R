# The PQL loop that the ZUK3 fixture scripts share (sourced by make_pql_fixtures.R and
# make_within_more_fixtures.R): records with random row, column and cluster intercepts, macro 1
# the linear fit of the raw outcome with the level-1 variance fixed at the outcome's distribution
# (dense ML), every later macro iteration lmer(REML = FALSE) on the working outcome with its
# working weights; and the writer of a fixture (its csv files and the estimates of each macro
# iteration). Needs lme4 and `out`, the fixture folder.

design <- function(d) {
  list(X = cbind(1, d$x),
       Zr = model.matrix(~ factor(row) - 1, d), Zc = model.matrix(~ factor(col) - 1, d),
       Zs = model.matrix(~ factor(clus) - 1, d))
}

# ML of y = X g + Zr b + Zc c + Zs s + e with sigma2 fixed, by optim over the log variances
# (polish: a last BFGS run from the Nelder-Mead optimum).
linearfixed <- function(d, s2, polish = FALSE) {
  m <- design(d)
  Rr <- tcrossprod(m$Zr); Rc <- tcrossprod(m$Zc); Rs <- tcrossprod(m$Zs)
  n <- nrow(d)
  parts <- function(th) {
    V <- exp(th[1]) * Rr + exp(th[2]) * Rc + exp(th[3]) * Rs + s2 * diag(n)
    Vi <- solve(V)
    g <- solve(t(m$X) %*% Vi %*% m$X, t(m$X) %*% Vi %*% d$y)
    r <- d$y - m$X %*% g
    ll <- -0.5 * (n * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
    list(Vi = Vi, g = g, r = r, ll = ll)
  }
  o <- optim(c(log(0.02), log(0.02), log(0.02)), function(th) -parts(th)$ll, method = "BFGS",
             control = list(reltol = 1e-15, maxit = 2000))
  o <- optim(o$par, function(th) -parts(th)$ll, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 5000))
  if (polish) o <- optim(o$par, function(th) -parts(th)$ll, method = "BFGS", control = list(reltol = 1e-16, maxit = 2000))
  p <- parts(o$par)
  v <- exp(o$par)
  Vr <- p$Vi %*% p$r
  b <- v[1] * t(m$Zr) %*% Vr; cc <- v[2] * t(m$Zc) %*% Vr; s <- v[3] * t(m$Zs) %*% Vr
  list(g = as.numeric(p$g), s2 = s2, tr = v[1], tc = v[2], ts = v[3],
       eta = as.numeric(m$X %*% p$g + m$Zr %*% b + m$Zc %*% cc + m$Zs %*% s))
}

weighted <- function(d, z, w) {
  dd <- d; dd$z <- z; dd$w <- w
  f <- lmer(z ~ x + (1 | row) + (1 | col) + (1 | clus), data = dd, weights = w, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhoend = 1e-12)))
  vc <- as.data.frame(VarCorr(f))
  list(g = as.numeric(fixef(f)), s2 = sigma(f)^2,
       tr = vc$vcov[vc$grp == "row"], tc = vc$vcov[vc$grp == "col"], ts = vc$vcov[vc$grp == "clus"],
       eta = as.numeric(predict(f)))
}

# The estimates of macro iterations 1 to macros: the linear fit of the raw outcome with sigma2 at
# the outcome's variance, then lmer fits of the working outcome with its working weights.
pql <- function(d, kind, macros, polish = FALSE) {
  pbar <- mean(d$y)
  res <- list()
  fit <- linearfixed(d, if (kind == "b") pbar * (1 - pbar) else pbar, polish)
  res[[1]] <- fit
  for (m in 2:macros) {
    eta <- fit$eta
    if (m == 2) {
      if (kind == "b") { mu <- pmin(pmax(eta, 0.01), 0.99); L <- log(mu / (1 - mu)); v <- mu * (1 - mu) }
      else { Mx <- cummax(d$y); mu <- pmax(eta, 0.001); mu <- ifelse(Mx > 0 & mu > Mx, Mx, mu); L <- log(mu); v <- mu }
    } else {
      if (kind == "b") { mu <- plogis(eta); L <- eta; v <- mu * (1 - mu) }
      else {
        mu <- exp(eta); L <- eta; v <- mu
        if (m == 3) { Mx <- cummax(d$y); cut <- Mx > 0 & mu > Mx; mu[cut] <- Mx[cut]; v[cut] <- Mx[cut]; L[cut] <- log(Mx[cut]) }
      }
    }
    z <- L + (d$y - mu) / v
    fit <- weighted(d, z, pmin(v, 999999))
    res[[m]] <- fit
  }
  res
}

# Writes the data s (from a script's simulate) as name.csv, name_rows/cols/clus.csv, and the
# estimates of the first four macro iterations as name.ref.
writepqlfixture <- function(s, name, kind, polish = FALSE) {
  write.csv(s$d, paste0(out, name, ".csv"), row.names = FALSE)
  write.csv(data.frame(row = seq_len(s$R), w = 0), paste0(out, name, "_rows.csv"), row.names = FALSE)
  write.csv(data.frame(col = seq_len(s$C), clus = s$clusofcol, v = 0), paste0(out, name, "_cols.csv"), row.names = FALSE)
  write.csv(data.frame(clus = seq_len(s$K), z = 0), paste0(out, name, "_clus.csv"), row.names = FALSE)
  res <- pql(s$d, kind, 4, polish)
  con <- file(paste0(out, name, ".ref"), "w")
  for (m in seq_along(res)) {
    f <- res[[m]]
    writeLines(sprintf("m%d_%s %.10g", m, c("g0", "g1", "sigma2", "tau", "delta1", "delta2"),
                       c(f$g, f$s2, f$tr, f$tc, f$ts)), con)
  }
  close(con)
}
