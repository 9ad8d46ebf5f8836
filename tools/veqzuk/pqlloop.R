# The PQL loop that the non-linear veqzuk fits are checked against, shared by pqlfit.R and
# pqlmore.R. Macro iteration 1 is the linear fit of the raw outcome with the level-1 variance
# fixed at the variance its mean implies (dense ML); every later one fits the working variate
# with its working weights by lmer(REML = FALSE). A level-1 design weight dw multiplies the
# working weight of every record (and divides the level-1 variance of the first fit).
suppressPackageStartupMessages(library(lme4))

design <- function(d) {
  list(X = cbind(1, d$w, d$x), Zu = model.matrix(~ factor(unit) - 1, d),
       Zr = model.matrix(~ factor(row) - 1, d), Zc = model.matrix(~ factor(col) - 1, d))
}

# ML of y = X g + Zu u + Zr b + Zc c + e, var(e_i) = s2 / dw_i with s2 fixed, by optim over the
# variances.
linearfixed <- function(d, s2, dw = rep(1, nrow(d))) {
  m <- design(d)
  Ru <- tcrossprod(m$Zu); Rr <- tcrossprod(m$Zr); Rc <- tcrossprod(m$Zc)
  n <- nrow(d)
  parts <- function(th) {
    V <- th[1] * Ru + th[2] * Rr + th[3] * Rc + s2 * diag(1 / dw, n)
    Vi <- solve(V)
    g <- solve(t(m$X) %*% Vi %*% m$X, t(m$X) %*% Vi %*% d$y)
    r <- d$y - m$X %*% g
    ll <- -0.5 * (n * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
    list(Vi = Vi, g = g, r = r, ll = ll)
  }
  o <- optim(c(0.05, 0.05, 0.05), function(th) -parts(th)$ll, method = "L-BFGS-B", lower = rep(1e-10, 3),
             control = list(factr = 1, pgtol = 1e-12, maxit = 2000))
  # L-BFGS-B can stop well short of the maximum where the variances are small (a gradient of
  # order 0.1 on the Bernoulli records): the maximum is polished by nlminb from there.
  o <- nlminb(o$par, function(th) -parts(th)$ll, lower = 0,
              control = list(rel.tol = 1e-15, x.tol = 1e-15, eval.max = 5000, iter.max = 2000))
  p <- parts(o$par)
  v <- o$par
  Vr <- p$Vi %*% p$r
  u <- v[1] * t(m$Zu) %*% Vr; b <- v[2] * t(m$Zr) %*% Vr; cc <- v[3] * t(m$Zc) %*% Vr
  list(g = as.numeric(p$g), s2 = s2, tu = v[1], tr = v[2], tc = v[3],
       se = sqrt(diag(solve(t(m$X) %*% p$Vi %*% m$X))),
       eta = as.numeric(m$X %*% p$g + m$Zu %*% u + m$Zr %*% b + m$Zc %*% cc))
}

weighted <- function(d, z, w) {
  dd <- d; dd$z <- z; dd$wt <- w
  f <- lmer(z ~ w + x + (1 | unit) + (1 | row) + (1 | col), data = dd, weights = wt, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhoend = 1e-12)))
  vc <- as.data.frame(VarCorr(f))
  list(g = as.numeric(fixef(f)), s2 = sigma(f)^2,
       tu = vc$vcov[vc$grp == "unit"], tr = vc$vcov[vc$grp == "row"], tc = vc$vcov[vc$grp == "col"],
       se = sqrt(diag(as.matrix(vcov(f)))), singular = isSingular(f),
       eta = as.numeric(predict(f)))
}

# The estimates of every macro iteration; the last element also carries the working data the
# last macro iteration fitted (pqlweight: the working weight without the design weight, z).
pql <- function(d, kind, macros, dw = rep(1, nrow(d))) {
  pbar <- mean(d$y)
  # The running maximum of the outcome over the units so far (a unit's records all count).
  Mx <- cummax(ave(d$y, d$unit, FUN = max))
  res <- list()
  fit <- linearfixed(d, if (kind == "b") pbar * (1 - pbar) else pbar, dw)
  res[[1]] <- fit
  for (m in 2:macros) {
    eta <- fit$eta
    if (m == 2) {
      if (kind == "b") { mu <- pmin(pmax(eta, 0.01), 0.99); L <- log(mu / (1 - mu)); v <- mu * (1 - mu) }
      else { mu <- pmax(eta, 0.001); mu <- ifelse(Mx > 0 & mu > Mx, Mx, mu); L <- log(mu); v <- mu }
    } else {
      if (kind == "b") { mu <- plogis(eta); L <- eta; v <- mu * (1 - mu) }
      else {
        mu <- exp(eta); L <- eta; v <- mu
        if (m == 3) { cut <- Mx > 0 & mu > Mx; mu[cut] <- Mx[cut]; v[cut] <- Mx[cut]; L[cut] <- log(Mx[cut]) }
      }
    }
    z <- L + (d$y - mu) / v
    fit <- weighted(d, z, pmin(v, 999999) * dw)
    fit$z <- z
    fit$pqlweight <- pmin(v, 999999)
    res[[m]] <- fit
  }
  res
}
