# Crossed PQL oracle: small simulated Bernoulli, binomial (with a number of trials n) and Poisson
# data with random row and column intercepts, and the estimates of every macro iteration of a PQL loop written here in R.
# Macro 1 is the linear fit of the raw outcome with the level-1 variance fixed at the outcome's
# distribution (dense ML, no package fits that); every later macro iteration fits the working
# outcome with its working weights by lmer(REML = FALSE).
# Run from the repository root: Rscript tools/zuk2/make_pql_fixtures.R [b|p|t]
suppressPackageStartupMessages(library(lme4))
out <- "tests/data/zuk2/"

simulate <- function(seed, kind) {
  set.seed(seed)
  nr <- 40; nc <- 15
  d <- do.call(rbind, lapply(0:(nr - 1), function(r) {
    k <- sample(5:9, 1)
    data.frame(row = r, col = sort(sample(0:(nc - 1), k)))
  }))
  d$x1 <- round(rnorm(nrow(d), 0, if (kind == "p") 0.5 else 1), 4)
  br <- rnorm(nr, 0, 0.7); bc <- rnorm(nc, 0, 0.5)
  eta <- -0.3 + 0.8 * d$x1 + br[d$row + 1] + bc[d$col + 1]
  if (kind == "t") {
    d$n <- sample(1:6, nrow(d), replace = TRUE)
    d$y <- rbinom(nrow(d), d$n, plogis(eta))
    d <- d[order(d$row), c("row", "col", "y", "x1", "n")]
  } else {
    d$y <- if (kind == "b") rbinom(nrow(d), 1, plogis(eta)) else rpois(nrow(d), exp(eta + 2))
    d <- d[order(d$row), c("row", "col", "y", "x1")]
  }
  # The first record holds the largest count: the linear fit's means are then capped only at the
  # largest outcome, as the running maximum is from the start.
  if (kind == "p") d$y[1] <- max(d$y)
  list(d = d, nr = nr, nc = nc)
}

# ML of y = X g + Zr b + Zc c + e with sigma2 fixed: tau(rows), tau(cols) by optim.
linearfixed <- function(d, s2) {
  X <- cbind(1, d$x1)
  Zr <- model.matrix(~ factor(row) - 1, d); Zc <- model.matrix(~ factor(col) - 1, d)
  Rr <- tcrossprod(Zr); Rc <- tcrossprod(Zc)
  n <- nrow(d)
  parts <- function(th) {
    V <- exp(th[1]) * Rr + exp(th[2]) * Rc + s2 * diag(n)
    Vi <- solve(V)
    g <- solve(t(X) %*% Vi %*% X, t(X) %*% Vi %*% d$y)
    r <- d$y - X %*% g
    ll <- -0.5 * (n * log(2 * pi) + as.numeric(determinant(V)$modulus) + sum(r * (Vi %*% r)))
    list(V = V, Vi = Vi, g = g, r = r, ll = ll)
  }
  o <- optim(c(log(0.02), log(0.02)), function(th) -parts(th)$ll, method = "BFGS",
             control = list(reltol = 1e-14, maxit = 1000))
  p <- parts(o$par)
  tr <- exp(o$par[1]); tc <- exp(o$par[2])
  b <- tr * t(Zr) %*% p$Vi %*% p$r; cc <- tc * t(Zc) %*% p$Vi %*% p$r
  list(g = as.numeric(p$g), s2 = s2, tr = tr, tc = tc,
       eta = as.numeric(X %*% p$g + Zr %*% b + Zc %*% cc))
}

weighted <- function(d, z, w) {
  dd <- d; dd$z <- z; dd$w <- w
  f <- lmer(z ~ x1 + (1 | row) + (1 | col), data = dd, weights = w, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
  vc <- as.data.frame(VarCorr(f))
  list(g = as.numeric(fixef(f)), s2 = sigma(f)^2,
       tr = vc$vcov[vc$grp == "row"], tc = vc$vcov[vc$grp == "col"],
       eta = as.numeric(predict(f)))
}

# With trials n the linear fit takes the proportion y/n, the mean is n mu and the working weight
# n v; without them n is 1.
pql <- function(d, kind, macros) {
  tn <- if (kind == "t") d$n else rep(1, nrow(d))
  pbar <- sum(d$y) / sum(tn)
  res <- list()
  dl <- d; dl$y <- d$y / tn
  fit <- linearfixed(dl, if (kind == "p") pbar else pbar * (1 - pbar))
  res[[1]] <- fit
  M <- -1
  for (m in 2:macros) {
    eta <- fit$eta
    if (m == 2) {
      if (kind != "p") { mu <- pmin(pmax(eta, 0.01), 0.99); L <- log(mu / (1 - mu)); v <- mu * (1 - mu) }
      else { Mx <- cummax(d$y); mu <- pmax(eta, 0.001); mu <- ifelse(Mx > 0 & mu > Mx, Mx, mu); L <- log(mu); v <- mu }
    } else {
      if (kind != "p") { mu <- plogis(eta); L <- eta; v <- mu * (1 - mu) }
      else {
        mu <- exp(eta); L <- eta; v <- mu
        if (m == 3) { Mx <- cummax(d$y); cut <- Mx > 0 & mu > Mx; mu[cut] <- Mx[cut]; v[cut] <- Mx[cut]; L[cut] <- log(Mx[cut]) }
      }
    }
    z <- L + (d$y - mu * tn) / (v * tn)
    fit <- weighted(d, z, pmin(v * tn, 999999))
    res[[m]] <- fit
  }
  res
}

kinds <- commandArgs(trailingOnly = TRUE)
if (length(kinds) == 0) kinds <- c("b", "p", "t")
for (kind in kinds) {
  s <- simulate(c(b = 4401, p = 4402, t = 4403)[[kind]], kind)
  name <- paste0("pql_", kind)
  write.csv(s$d, paste0(out, name, ".csv"), row.names = FALSE)
  write.csv(data.frame(w1 = rep(0, s$nr)), paste0(out, name, "_rows.csv"), row.names = FALSE)
  write.csv(data.frame(z1 = rep(0, s$nc)), paste0(out, name, "_cols.csv"), row.names = FALSE)
  res <- pql(s$d, kind, 4)
  con <- file(paste0(out, name, ".ref"), "w")
  for (m in seq_along(res)) {
    f <- res[[m]]
    writeLines(sprintf("m%d_%s %.10g", m, c("g0", "g1", "sigma2", "taurows", "taucols"),
                       c(f$g, f$s2, f$tr, f$tc)), con)
  }
  close(con)
}
