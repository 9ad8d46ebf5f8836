# Reference values of the three-level adaptive quadrature engine of veq3.
#
# For five small data sets (nested random intercepts with a Bernoulli, binomial (trials: 1 to 5,
# or 50) and Poisson (exposure) outcome, and a Bernoulli outcome with a random level-2 slope) it writes the
# data (tests/data/veq3/agq_<name>.csv) and a reference file (tests/data/veq3/agq_<name>.ref):
# the marginal log-likelihood at given parameters, its gradient there (numDeriv), the maximiser
# (optim), the log-likelihood and the numDeriv Hessian at the maximiser and the standard errors
# from its inverse.
#
# The marginal likelihood prod_k int phi(u; TauBeta) prod_j int phi(r; TauPi) prod_i f(y_i|eta_i)
# is taken by Gauss-Hermite product rules scaled to the prior (statmod::gauss.quad), with enough
# points that adding more changes nothing (checked below), and cross-checked by nested
# integrate() for the models with one random effect per level. Binomial log-likelihoods carry no
# binomial coefficient; Poisson log-likelihoods carry -ln(y!).
#
# Parameter order: packed lower triangle of TauPi (row by row), of TauBeta, then the gammas.
#
# Run from the repository root: Rscript tools/veq3/veq3_agq_fixtures.R
suppressPackageStartupMessages(library(numDeriv))
options(mc.cores = as.integer(Sys.getenv("MC_CORES", "3")))
outdir <- "tests/data/veq3"
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)

gen <- function(kind, slope, K, seed, trials = NULL) {
  set.seed(seed)
  rows <- list()
  tp <- if (slope) matrix(c(0.5, 0.1, 0.1, 0.3), 2) else matrix(0.6)
  tb <- 1.0
  g <- c(-0.3, 0.5, 0.4)
  j <- 0
  for (k in 1:K) {
    w <- round(rnorm(1), 3)
    u <- rnorm(1, 0, sqrt(tb))
    for (jj in 1:sample(3:5, 1)) {
      j <- j + 1
      r <- if (slope) as.vector(t(chol(tp)) %*% rnorm(2)) else c(rnorm(1, 0, sqrt(tp[1])), 0)
      n <- sample(3:7, 1)
      x <- round(rnorm(n), 3)
      eta <- g[1] + g[2] * x + (if (slope) 0 else g[3] * w) + u + r[1] + r[2] * x
      m <- rep(1, n)
      if (kind == "binom") {
        m <- if (is.null(trials)) sample(1:5, n, replace = TRUE) else rep(trials, n)
        y <- rbinom(n, m, plogis(eta))
      } else if (kind == "pois") {
        m <- round(runif(n, 0.2, 1.0), 2)
        y <- rpois(n, m * exp(eta))
      } else {
        y <- rbinom(n, 1, plogis(eta))
      }
      rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = j, y = y, m = m, x = x, w = w)
    }
  }
  do.call(rbind, rows)
}

source("tools/veq3/veq3_nlref.R")

# The same by nested integrate() (one random effect per level only).
marglik_integrate <- function(th, dat, kind) {
  tp <- th[1]; tb <- th[2]; g <- th[-(1:2)]
  total <- 0
  for (k in unique(dat$l3)) {
    dk <- dat[dat$l3 == k, ]
    inner <- function(u) sapply(u, function(uu) {
      prod(sapply(unique(dk$l2), function(j) {
        dj <- dk[dk$l2 == j, ]
        fix <- as.vector(design(dj, FALSE)$X %*% g) + uu
        integrate(function(r) sapply(r, function(rr) {
                    v <- exp(loglik1(kind, dj$y, dj$m, matrix(fix + rr)))
                    if (is.finite(v)) v else 0
                  }) *
                    dnorm(r, 0, sqrt(tp)), -Inf, Inf, rel.tol = 1e-12)$value
      })) * dnorm(uu, 0, sqrt(tb))
    })
    total <- total + log(integrate(inner, -Inf, Inf, rel.tol = 1e-12)$value)
  }
  total
}

# optim (BFGS), then Newton steps with numDeriv's gradient and Hessian until the gradient is nil
# (at most three).
maximise <- function(f, th0) {
  th <- optim(th0, f, method = "BFGS", control = list(fnscale = -1, reltol = 1e-14, maxit = 1000))$par
  for (it in 1:3) {
    g <- grad(f, th)
    if (max(abs(g)) < 1e-7) break
    th <- th - solve(hessian(f, th), g)
  }
  th
}

fmt <- function(v) paste(sprintf("%.15e", v), collapse = " ")

make <- function(name, kind, slope, K, seed, th0, start = th0, trials = NULL, n2 = NULL,
                 integrate_check = TRUE) {
  dat <- gen(kind, slope, K, seed, trials)
  write.csv(dat, file.path(outdir, paste0("agq_", name, ".csv")), row.names = FALSE, quote = FALSE)
  if (is.null(n2)) n2 <- if (slope) 24 else if (kind == "pois") 200 else 60
  f <- function(th) marglik(th, dat, kind, slope, n2 = n2, n3 = 30)
  l0 <- f(th0)
  lmore <- marglik(th0, dat, kind, slope, n2 = round(1.4 * n2), n3 = 40)
  cat(name, "more points:", l0 - lmore, "\n")
  stopifnot(abs(l0 - lmore) < 1e-9 * abs(l0))
  if (!slope && integrate_check) {
    # integrate() is slow: the first six level-3 units suffice to check the rules.
    sub <- dat[dat$l3 <= 6, ]
    lq <- marglik(th0, sub, kind, slope, n2 = n2, n3 = 30)
    li <- marglik_integrate(th0, sub, kind)
    cat(name, "integrate() check:", lq, li, lq - li, "\n")
    stopifnot(abs(lq - li) < 1e-7 * abs(lq))
  }
  g0 <- grad(f, th0)
  th <- maximise(f, start)
  opt <- list(value = f(th))
  gh <- grad(f, th)
  H <- hessian(f, th)
  se <- sqrt(diag(solve(-H)))
  cat(name, "max", opt$value, "grad at max", gh, "\n")
  con <- file(file.path(outdir, paste0("agq_", name, ".ref")), "w")
  writeLines(c(
    paste("# veq3 adaptive quadrature reference, tools/veq3/veq3_agq_fixtures.R:", name, kind,
          if (slope) "random level-2 slope" else "random intercepts"),
    paste("theta0", fmt(th0)),
    paste("loglik0", fmt(l0)),
    paste("grad0", fmt(g0)),
    paste("thetamax", fmt(th)),
    paste("loglikmax", fmt(opt$value)),
    paste("gradmax", fmt(gh)),
    paste("se", fmt(se)),
    paste("hessian", fmt(as.vector(H)))), con)
  close(con)
}

only <- commandArgs(TRUE)
make <- (function(mk) { force(mk); function(name, ...) if (length(only) == 0 || name %in% only) mk(name, ...) })(make)

make("ri_bern", "bern", FALSE, 30, 2701, c(0.6, 1.0, -0.3, 0.5, 0.4))
make("ri_binom", "binom", FALSE, 30, 2702, c(0.6, 1.0, -0.3, 0.5, 0.4))
make("ri_pois", "pois", FALSE, 30, 2703, c(0.6, 1.0, -0.3, 0.5, 0.4))
# 50 trials a record: r_j given u_k is far narrower than its spread over u_k, and a level-2 rule
# placed on the latter misses it; the prior-scaled reference rule needs many points here, and
# integrate() does not find the narrow integrands over the whole line (the check of more points
# stands).
make("ri_binom50", "binom", FALSE, 12, 2705, c(0.6, 1.0, -0.3, 0.5, 0.4), trials = 50, n2 = 600,
     integrate_check = FALSE)
# Each likelihood of the random-slope set takes seconds: BFGS starts near its maximum (rounded
# from a first run) and the gradient test and Newton steps of maximise() decide where it ends.
make("rs_bern", "bern", TRUE, 30, 2704, c(0.5, 0.1, 0.3, 1.0, -0.3, 0.5),
     start = c(0.596, -0.010, 0.279, 0.739, -0.181, 0.525))
