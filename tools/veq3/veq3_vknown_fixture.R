# Oracle values of a three-level run with known level-1 variances (VARIANCEKNOWN:), by metafor's
# rma.mv with studies nested in groups, fitted by full maximum likelihood.
# Run by hand from the repository root:  Rscript tools/veq3/veq3_vknown_fixture.R
# Writes tests/data/veq3/vknown3.csv and tests/data/veq3/vknown3.ref.
#
# Model: y_ijk = g000 + g001 w_k + g010 z_jk + g100 x_ijk + u_k + r_jk + e_ijk,
#   u_k ~ N(0, tau_beta), r_jk ~ N(0, tau_pi), e_ijk ~ N(0, v_ijk) with v_ijk known.
suppressMessages(library(metafor))
out <- "tests/data/veq3"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(20261217)

K <- 14
rows <- list()
for (k in 1:K) {
  w <- round(rnorm(1), 4)
  u <- rnorm(1, 0, sqrt(0.25))
  for (j in 1:sample(2:4, 1)) {
    z <- round(rnorm(1), 4)
    r <- rnorm(1, 0, sqrt(0.15))
    for (i in 1:sample(1:3, 1)) {
      x <- round(rnorm(1), 4)
      v <- round(runif(1, 0.04, 0.5), 4)
      y <- round(0.4 + 0.3 * w - 0.2 * z + 0.5 * x + u + r + rnorm(1, 0, sqrt(v)), 4)
      rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = j, y = y, x = x, v = v, z = z, w = w)
    }
  }
}
d <- do.call(rbind, rows)
write.csv(d, file.path(out, "vknown3.csv"), row.names = FALSE)
d <- read.csv(file.path(out, "vknown3.csv"))
d$study <- paste(d$l3, d$l2)

fit <- rma.mv(y, V = v, mods = ~ w + z + x, random = ~ 1 | l3 / study, data = d, method = "ML",
              control = list(rel.tol = 1e-12, iter.max = 10000, eval.max = 10000))

# nlminb leaves the flat likelihood some 1e-5 short of its maximum in tau(pi): Fisher scoring on
# the score of the two variance components, from metafor's estimates, settles them to full
# precision (and must stay close to metafor's).
N <- nrow(d)
X <- model.matrix(~ w + z + x, d)
Z3 <- model.matrix(~ 0 + factor(l3), d)
Z2 <- model.matrix(~ 0 + factor(study, levels = unique(study)), d)
dd <- list(Z2 %*% t(Z2), Z3 %*% t(Z3))
theta <- c(fit$sigma2[2], fit$sigma2[1])  # tau(pi), tau(beta)
for (it in 1:200) {
  Sig <- diag(d$v) + theta[1] * dd[[1]] + theta[2] * dd[[2]]
  Si <- solve(Sig)
  g <- solve(t(X) %*% Si %*% X, t(X) %*% Si %*% d$y)
  res <- d$y - X %*% g
  s <- sapply(1:2, function(a) -0.5 * sum(diag(Si %*% dd[[a]])) + 0.5 * as.numeric(t(res) %*% Si %*% dd[[a]] %*% Si %*% res))
  info <- matrix(0, 2, 2)
  for (a in 1:2) for (b in 1:2) info[a, b] <- 0.5 * sum(diag(Si %*% dd[[a]] %*% Si %*% dd[[b]]))
  step <- solve(info, s)
  theta <- theta + step
  if (max(abs(step)) < 1e-15) break
}
stopifnot(max(abs(theta - c(fit$sigma2[2], fit$sigma2[1]))) < 1e-4)
Sig <- diag(d$v) + theta[1] * dd[[1]] + theta[2] * dd[[2]]
Si <- solve(Sig)
M <- t(X) %*% Si %*% X
g <- solve(M, t(X) %*% Si %*% d$y)
res <- d$y - X %*% g
ll <- as.numeric(-0.5 * (N * log(2 * pi) + determinant(Sig)$modulus + t(res) %*% Si %*% res))
stopifnot(ll >= as.numeric(logLik(fit)) - 1e-9)
for (a in 1:2) for (b in 1:2) info[a, b] <- 0.5 * sum(diag(Si %*% dd[[a]] %*% Si %*% dd[[b]]))
setau <- sqrt(diag(solve(info)))
se <- sqrt(diag(solve(M)))
stopifnot(max(abs(g - coef(fit))) < 1e-4, max(abs(se - fit$se)) < 1e-4)

# Each record divided by sqrt(v) has variance 1; the likelihood of the divided records is the
# likelihood above plus (1/2) sum log v.
llscaled <- ll + 0.5 * sum(log(d$v))

con <- file(file.path(out, "vknown3.ref"), "w")
cat("# Rscript tools/veq3/veq3_vknown_fixture.R; metafor", as.character(packageVersion("metafor")), "\n", file = con)
cat("gamma", sprintf("%.12g", as.numeric(g)), "\n", file = con)
cat("se", sprintf("%.12g", se), "\n", file = con)
cat("taupi", sprintf("%.12g", theta[1]), "\n", file = con)
cat("taubeta", sprintf("%.12g", theta[2]), "\n", file = con)
cat("metafor_gamma", sprintf("%.12g", as.numeric(coef(fit))), "\n", file = con)
cat("metafor_tau", sprintf("%.12g", fit$sigma2[2]), sprintf("%.12g", fit$sigma2[1]), "\n", file = con)
cat("setaupi", sprintf("%.12g", setau[1]), "\n", file = con)
cat("setaubeta", sprintf("%.12g", setau[2]), "\n", file = con)
cat("metafor_loglik", sprintf("%.12g", as.numeric(logLik(fit))), "\n", file = con)
cat("loglik", sprintf("%.12g", llscaled), "\n", file = con)
cat("counts", N, length(unique(d$study)), K, "\n", file = con)
close(con)
