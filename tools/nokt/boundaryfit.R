# Oracle figures of the homogeneous model fitted to the build test data (tests/data/nokt/l1.sav,
# l2.sav: SCORE on TIME, a random intercept). The persons' scores were drawn independently, so the
# intercept variance tau has its maximum on the boundary tau = 0. A step rule that halves only tau's
# part of a step leaving the admissible range stalls near the boundary and gives up after 15
# halvings; the listing now reaches ml.* (tests/e2e/nokt_boundary_test.cpp). The file holds
# (boundary.ref, "name value"):
#   run.*   the iterations of that halving rule replayed step by step from the same start (the unrestricted
#           ML fit, its empirical-Bayes residuals, Z = a column of ones): the last iteration, its
#           log-likelihood, tau and sigma2 (what the listing reports);
#   ml.*    the maximum over tau >= 0 (lme, ML): tau = 0, sigma2 and log-likelihood;
#   cs.*    the maximum without the bound (gls with corCompSymm, ML): tau < 0.
# Log-likelihoods use 2 pi = 6.2831853, as our listing does.
#   Rscript tools/nokt/boundaryfit.R   (from the repository root)
suppressMessages({library(haven); library(nlme)})
D <- "tests/data/nokt/"
l1 <- as.data.frame(read_sav(paste0(D, "l1.sav"))); l2 <- as.data.frame(read_sav(paste0(D, "l2.sav")))
d <- l1[l1$id %in% l2$id, ]; T <- 4; N1 <- nrow(d)
X <- model.matrix(~time, d); y <- d$score
byp <- split(seq_len(N1), factor(d$id, levels = unique(d$id))); N <- length(byp)
occ <- lapply(byp, function(i) d$time[i] + 1)
adj <- N1 / 2 * (log(2 * pi) - log(6.2831853))

# GLS gammas, log-likelihood and the persons' residual vectors at the occasion covariance Dl.
gls_at <- function(Dl) {
  G <- 0; g <- 0; ld <- 0; Vi <- list()
  for (p in seq_len(N)) {
    i <- byp[[p]]; o <- occ[[p]]; V <- Dl[o, o, drop = FALSE]; Vinv <- solve(V)
    ld <- ld + as.numeric(determinant(V)$modulus)
    G <- G + t(X[i, , drop = FALSE]) %*% Vinv %*% X[i, , drop = FALSE]
    g <- g + t(X[i, , drop = FALSE]) %*% Vinv %*% y[i]; Vi[[p]] <- Vinv
  }
  gam <- solve(G, g); q <- 0; e <- matrix(0, N, T); R <- list()
  for (p in seq_len(N)) {
    i <- byp[[p]]; o <- occ[[p]]; r <- y[i] - X[i, , drop = FALSE] %*% gam
    q <- q + t(r) %*% Vi[[p]] %*% r
    A <- diag(T)[o, , drop = FALSE]; e[p, ] <- Dl %*% t(A) %*% Vi[[p]] %*% r; R[[p]] <- r
  }
  list(L = -0.5 * (N1 * log(6.2831853) + ld + as.numeric(q)), gam = gam, e = e, Vi = Vi, R = R)
}

# The unrestricted maximum (Cholesky factor of Delta by nlminb) and the homogeneous start from it.
tovec <- function(L) L[upper.tri(L, diag = TRUE)]
tomat <- function(v) { L <- matrix(0, T, T); L[upper.tri(L, diag = TRUE)] <- v; L }
opt <- nlminb(tovec(chol(diag(10, T))), function(v) -gls_at(crossprod(tomat(v)))$L,
              control = list(rel.tol = 1e-14, eval.max = 5000, iter.max = 2000))
u <- gls_at(crossprod(tomat(opt$par)))
b <- rowMeans(u$e); tau <- sum(b^2) / N; s2 <- sum((u$e - b)^2) / ((T - 1) * N)

# Fisher scoring on (tau, sigma2): a negative tau halves the tau entry, a sigma2 <= 0 the sigma2
# entry; 15 tries at most.
Dk <- list(matrix(1, T, T), diag(T))
for (H in 1:100) {
  f <- gls_at(matrix(tau, T, T) + diag(s2, T))
  I <- matrix(0, 2, 2); sc <- c(0, 0)
  for (p in seq_len(N)) {
    A <- diag(T)[occ[[p]], , drop = FALSE]; M <- t(A) %*% f$Vi[[p]] %*% A; w <- t(A) %*% f$Vi[[p]] %*% f$R[[p]]
    for (k in 1:2) {
      sc[k] <- sc[k] + 0.5 * (sum(w * (Dk[[k]] %*% w)) - sum(diag(M %*% Dk[[k]])))
      for (l in 1:2) I[k, l] <- I[k, l] + 0.5 * sum(diag(M %*% Dk[[k]] %*% M %*% Dk[[l]]))
    }
  }
  st <- solve(I, sc); ok <- FALSE
  for (try in 0:14) {
    if (tau + st[1] < 0) { st[1] <- st[1] / 2; next }
    if (s2 + st[2] <= 0) { st[2] <- st[2] / 2; next }
    ok <- TRUE; break
  }
  if (!ok) break
  tau <- tau + st[1]; s2 <- s2 + st[2]
}
stopifnot(!ok)

ml <- lme(score ~ time, random = ~ 1 | id, data = d, method = "ML")
cs <- gls(score ~ time, d, correlation = corCompSymm(form = ~ 1 | id), method = "ML")
rho <- coef(cs$modelStruct$corStruct, unconstrained = FALSE)
out <- character()
put <- function(name, v) out <<- c(out, sprintf("%s %.12g", name, v))
put("run.iterations", H); put("run.loglik", f$L); put("run.tau", tau); put("run.sigma2", s2)
put("ml.loglik", as.numeric(logLik(ml)) + adj); put("ml.tau", as.numeric(VarCorr(ml)[1, 1]))
put("ml.sigma2", ml$sigma^2)
put("cs.loglik", as.numeric(logLik(cs)) + adj); put("cs.tau", rho * cs$sigma^2); put("cs.sigma2", (1 - rho) * cs$sigma^2)
writeLines(out, "tests/data/nokt/boundary.ref")
