# Reference values of three-level penalized quasi-likelihood fits (Bernoulli with a random level-2
# slope, binomial with trials, Poisson with exposure). Each macro step rebuilds the working outcome
# z = eta + (y - n mu) / w and weight w = n v(mu) from the posterior means, and fits the working
# model z = X gamma + (level-3 and level-2 random effects) + e, var(e) = sigma2 / w:
#  - dispersion fixed (sigma2 = 1): by maximum likelihood here (dense V_k per level-3 unit, taus by
#    Cholesky parameters, gamma by GLS), until the linear predictor stops changing;
#  - over-dispersed: by nlme::lme (ML, varFixed(~1/w)), the working model of MASS::glmmPQL with
#    random = ~ ... | l3/l2, iterated until the linear predictor stops changing (past glmmPQL's
#    own loose stop).
# Run by hand from the repository root: Rscript tools/veq3/veq3_pql_fixtures.R [tag ...]
suppressMessages({library(nlme); library(MASS)})
out <- "tests/data/veq3"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
fmt <- function(tag, x) paste(tag, paste(formatC(as.numeric(x), digits = 12, format = "g"), collapse = " "))

simulate <- function(seed, kind, K, J, nmin, nmax, slope) {
  set.seed(seed)
  rows <- list()
  for (k in 1:K) {
    z3 <- round(rnorm(1), 4)
    u <- rnorm(1, sd = 0.6)
    for (j in 1:J) {
      w2 <- round(rnorm(1), 4)
      r0 <- rnorm(1, sd = 0.7)
      r1 <- if (slope) rnorm(1, sd = 0.4) else 0
      n <- sample(nmin:nmax, 1)
      x <- round(rnorm(n), 4)
      eta <- -0.2 + 0.5 * z3 + 0.4 * w2 + (0.6 + r1) * x + r0 + u
      if (kind == "bernoulli") {
        t <- rep(1, n); y <- rbinom(n, 1, plogis(eta))
      } else if (kind == "binomial") {
        t <- sample(1:8, n, replace = TRUE); y <- rbinom(n, t, plogis(eta))
      } else {
        t <- round(runif(n, 0.5, 2.5), 3); y <- rpois(n, t * exp(eta - 0.5))
      }
      rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = (k - 1) * J + j, y = y, n = t, x = x, w2 = w2, z3 = z3)
    }
  }
  do.call(rbind, rows)
}

# Gammas in the program's order: INTRCPT1 (INTRCPT2 (INTRCPT3, Z3), W2 (INTRCPT3)), X (INTRCPT2 (INTRCPT3)).
design <- function(d) cbind(1, d$z3, d$w2, d$x)

# Dense ML fit of the working model with sigma2 = 1: level-2 random effects on the columns X2 of
# the design (intercept, or intercept and x), a level-3 random intercept.
mlfit <- function(z, w, d, slope, start) {
  X <- design(d)
  X2 <- if (slope) cbind(1, d$x) else matrix(1, nrow(d), 1)
  P <- ncol(X2)
  units <- split(seq_len(nrow(d)), d$l3)
  mk <- function(th) {
    L <- matrix(0, P, P); L[lower.tri(L, diag = TRUE)] <- th[seq_len(P * (P + 1) / 2)]
    list(Tp = L %*% t(L), Tb = matrix(th[length(th)]^2, 1, 1))
  }
  Vk <- function(k, T) {
    V <- diag(1 / w[k], length(k)) + T$Tb[1, 1]
    for (g in split(seq_along(k), d$l2[k])) {
      Xg <- X2[k[g], , drop = FALSE]
      V[g, g] <- V[g, g] + Xg %*% T$Tp %*% t(Xg)
    }
    V
  }
  parts <- function(T) {
    M <- 0; v <- 0; ld <- 0; Vis <- list()
    for (k in units) {
      V <- Vk(k, T); Vi <- solve(V)
      Xk <- X[k, , drop = FALSE]
      M <- M + t(Xk) %*% Vi %*% Xk; v <- v + t(Xk) %*% Vi %*% z[k]
      ld <- ld + as.numeric(determinant(V)$modulus)
      Vis[[length(Vis) + 1]] <- Vi
    }
    list(M = M, v = v, ld = ld, Vis = Vis)
  }
  crit <- function(th) {
    p <- parts(mk(th)); b <- solve(p$M, p$v); q <- 0
    for (i in seq_along(units)) { k <- units[[i]]; r <- z[k] - X[k, , drop = FALSE] %*% b; q <- q + sum(r * (p$Vis[[i]] %*% r)) }
    p$ld + q
  }
  o <- optim(start, crit, method = "BFGS", control = list(reltol = 1e-14, maxit = 5000))
  T <- mk(o$par); p <- parts(T); V <- solve(p$M); b <- as.numeric(V %*% p$v)
  eta <- numeric(nrow(d))
  # The posterior means: u_k = Tb 1'e_k at level 3, r_j = Tp X2_j'e_j at level 2 (e = V_k^-1 (z - X b)).
  u3 <- numeric(0); r2 <- NULL
  for (i in seq_along(units)) {
    k <- units[[i]]; Vi <- p$Vis[[i]]; e <- Vi %*% (z[k] - X[k, , drop = FALSE] %*% b)
    eta[k] <- X[k, , drop = FALSE] %*% b + T$Tb[1, 1] * sum(e)
    u3 <- c(u3, T$Tb[1, 1] * sum(e))
    for (g in split(seq_along(k), d$l2[k])) {
      Xg <- X2[k[g], , drop = FALSE]
      r <- T$Tp %*% (t(Xg) %*% e[g])
      r2 <- rbind(r2, as.numeric(r))
      eta[k[g]] <- eta[k[g]] + Xg %*% r
    }
  }
  list(gamma = b, se = sqrt(diag(V)), Tp = T$Tp, Tb = T$Tb, eta = eta, par = o$par, sigma2 = 1, u3 = u3, r2 = r2)
}

# The working model of glmmPQL: lme by ML with variance sigma2 / w.
lmefit <- function(z, w, d, slope) {
  d$zz <- z; d$invw <- 1 / w
  ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14, niterEM = 100)
  rnd <- if (slope) list(l3 = ~1, l2 = ~x) else list(l3 = ~1, l2 = ~1)
  f <- lme(zz ~ z3 + w2 + x, random = rnd, data = d, weights = varFixed(~invw), method = "ML", control = ctl)
  vc <- lapply(pdMatrix(f$modelStruct$reStruct), function(m) m * f$sigma^2)
  eta <- as.numeric(fitted(f, level = 2))
  # The posterior means of the units in the order of their IDs (level-2 rows are named "l3/l2").
  re <- ranef(f)
  u3 <- re$l3[order(as.numeric(rownames(re$l3))), 1]
  ids <- do.call(rbind, strsplit(rownames(re$l2), "/"))
  r2 <- as.matrix(re$l2[order(as.numeric(ids[, 1]), as.numeric(ids[, 2])), , drop = FALSE])
  list(gamma = fixef(f), se = sqrt(diag(vcov(f))), Tp = vc$l2, Tb = vc$l3, eta = eta, sigma2 = f$sigma^2,
       u3 = u3, r2 = r2)
}

pql <- function(d, kind, slope, fixed) {
  mu0 <- (d$y + 0.5) / (d$n + if (kind == "poisson") 0 else 1)
  eta <- if (kind == "poisson") log(mu0) else qlogis(mu0)
  P <- if (slope) 2 else 1
  th <- c(diag(P)[lower.tri(diag(P), diag = TRUE)] * 0.5, 0.5)
  for (it in 1:300) {
    if (kind == "poisson") { mu <- exp(eta); w <- d$n * mu } else { mu <- plogis(eta); w <- d$n * mu * (1 - mu) }
    z <- eta + (d$y - d$n * mu) / w
    fit <- if (fixed) mlfit(z, w, d, slope, th) else lmefit(z, w, d, slope)
    if (fixed) th <- fit$par
    change <- max(abs(fit$eta - eta))
    eta <- fit$eta
    # lme's own tolerance leaves the linear predictor moving by about 1e-8 from one step to the next.
    if (change < (if (fixed) 1e-9 else 1e-7)) break
  }
  fit$iterations <- it
  # The working outcome at the final linear predictor.
  mu <- if (kind == "poisson") exp(eta) else plogis(eta)
  w <- if (kind == "poisson") d$n * mu else d$n * mu * (1 - mu)
  fit$z <- eta + (d$y - d$n * mu) / w
  fit
}

# The posterior means of the units, the final linear predictor and working outcome of every record:
# the values of the residual files of a run.
writeeb <- function(fit, name) {
  lines <- c(fmt("eb3", fit$u3))
  for (c in seq_len(ncol(fit$r2))) lines <- c(lines, fmt(paste0("eb2_", c - 1), fit$r2[, c]))
  writeLines(c(lines, fmt("eta", fit$eta), fmt("z", fit$z)), file.path(out, name))
}

writefit <- function(fit, name) {
  lt <- function(m) m[lower.tri(m, diag = TRUE)]
  writeLines(c(fmt("gamma", fit$gamma), fmt("se", fit$se), fmt("taupi", lt(as.matrix(fit$Tp))),
               fmt("taubeta", lt(as.matrix(fit$Tb))), fmt("sigma2", fit$sigma2), fmt("iterations", fit$iterations)),
             file.path(out, name))
}

cases <- list(
  list(tag = "pql3_bern", kind = "bernoulli", seed = 3101, K = 30, J = 6, nmin = 6, nmax = 12, slope = TRUE),
  list(tag = "pql3_binom", kind = "binomial", seed = 3102, K = 25, J = 5, nmin = 4, nmax = 8, slope = FALSE),
  list(tag = "pql3_pois", kind = "poisson", seed = 3103, K = 25, J = 5, nmin = 4, nmax = 8, slope = FALSE))
# With arguments, only the cases of those tags are made again.
only <- commandArgs(trailingOnly = TRUE)
for (c in cases) {
  if (length(only) && !(c$tag %in% only)) next
  d <- simulate(c$seed, c$kind, c$K, c$J, c$nmin, c$nmax, c$slope)
  write.csv(d, file.path(out, paste0(c$tag, ".csv")), row.names = FALSE)
  fit <- pql(d, c$kind, c$slope, TRUE)
  writefit(fit, paste0(c$tag, ".ref"))
  if (c$kind == "bernoulli") writeeb(fit, paste0(c$tag, "_eb.ref"))
  if (c$kind == "binomial") next
  od <- pql(d, c$kind, c$slope, FALSE)
  writefit(od, paste0(c$tag, "_od.ref"))
  if (c$kind == "bernoulli") writeeb(od, paste0(c$tag, "_od_eb.ref"))
}
