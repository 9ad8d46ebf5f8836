# Four-level fixtures of the PQL fits (Bernoulli and Poisson outcomes): simulated raw ASCII files,
# their MDM creation templates, and the expected estimates. Oracle: the PQL iteration of
# MASS::glmmPQL (working outcome and weights from the current linear predictor, an lme fit with
# varFixed(~invwt) on the working data) with lme's full ML instead of REML and run to a tight
# fixed point (glmmPQL's own stop, 1e-6 on the squared change of eta, is too loose for 1e-4
# comparisons, and glmmPQL hands a method argument to its glm start, so it has no ML form).
# Run from the repository root: Rscript tools/veq4/make_pql_fixtures.R
suppressMessages({library(nlme); library(MASS)})
out <- "tests/data/veq4/pql"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

make <- function(tag, fam, b, sd, seed) {
  set.seed(seed)
  N4 <- 10; n3 <- 4; n2 <- 5
  l4 <- data.frame(id4 = sprintf("%04d", 1:N4))
  l3 <- expand.grid(k = 1:n3, l = 1:N4); l3$id4 <- l4$id4[l3$l]; l3$id3 <- sprintf("%04d", seq_len(nrow(l3)))
  l2 <- expand.grid(j = 1:n2, k3 = seq_len(nrow(l3)))
  l2$id4 <- l3$id4[l2$k3]; l2$id3 <- l3$id3[l2$k3]; l2$id2 <- sprintf("%04d", seq_len(nrow(l2)))
  l2$z <- round(rnorm(nrow(l2)), 3)
  m <- sample(6:14, nrow(l2), replace = TRUE)
  l1 <- l2[rep(seq_len(nrow(l2)), m), c("id4", "id3", "id2", "z")]
  l1$x <- round(rnorm(nrow(l1)), 3)
  i2 <- match(l1$id2, l2$id2); i3 <- match(l1$id3, l3$id3); i4 <- match(l1$id4, l4$id4)
  eta <- b[1] + b[2] * l1$z + b[3] * l1$x + rnorm(N4, 0, sd[3])[i4] + rnorm(nrow(l3), 0, sd[2])[i3] +
    rnorm(nrow(l2), 0, sd[1])[i2]
  l1$y <- if (fam == "binomial") rbinom(nrow(l1), 1, plogis(eta)) else rpois(nrow(l1), exp(eta))
  w <- function(df, cols, fmt, file) writeLines(do.call(sprintf, c(list(fmt), unname(as.list(df[cols])))), file.path(out, file))
  w(l1, c("id4", "id3", "id2", "y", "x"), "%4s%4s%4s%10.3f%10.3f", paste0(tag, "1.dat"))
  w(l2, c("id4", "id3", "id2", "z"), "%4s%4s%4s%10.3f", paste0(tag, "2.dat"))
  writeLines(sprintf("%4s%4s%10.3f", l3$id4, l3$id3, 0), file.path(out, paste0(tag, "3.dat")))
  writeLines(sprintf("%4s%10.3f", l4$id4, 0), file.path(out, paste0(tag, "4.dat")))
  writeLines(c("#VEQ4 MDM CREATION TEMPLATE", "rawdattype:ascii", paste0("l1fname:", tag, "1.dat"),
               paste0("l2fname:", tag, "2.dat"), paste0("l3fname:", tag, "3.dat"), paste0("l4fname:", tag, "4.dat"),
               "numl1var:2", "numl2var:1", "numl3var:1", "numl4var:1",
               "l1format:(A4,A4,A4,2F10.3)", "l2format:(A4,A4,A4,F10.3)", "l3format:(A4,A4,F10.3)",
               "l4format:(A4,F10.3)", "l1missing:n", paste0("mdmname:", tag, ".mdm"),
               "*begin l1vars", "Y", "X", "*end l1vars", "*begin l2vars", "Z", "*end l2vars",
               "*begin l3vars", "W", "*end l3vars", "*begin l4vars", "V", "*end l4vars"),
             file.path(out, paste0(tag, ".mdmt")))

  d <- data.frame(y = l1$y, x = l1$x, z = l1$z, id2 = l1$id2, id3 = l1$id3, id4 = l1$id4)
  family <- if (fam == "binomial") binomial() else poisson()
  ctl <- lmeControl(maxIter = 500, msMaxIter = 500, tolerance = 1e-12, msTol = 1e-14, niterEM = 100,
                    opt = "nlminb", msVerbose = FALSE, returnObject = TRUE)
  g0 <- glm(y ~ z + x, family = family, data = d)
  eta <- g0$linear.predictors
  for (it in 1:200) {
    mu <- family$linkinv(eta); mu.eta <- family$mu.eta(eta)
    d$zz <- eta + (d$y - mu) / mu.eta
    d$invwt <- 1 / (mu.eta^2 / family$variance(mu))
    f <- lme(zz ~ z + x, random = ~ 1 | id4 / id3 / id2, weights = varFixed(~ invwt), data = d,
             method = "ML", control = ctl)
    etaold <- eta
    eta <- fitted(f)
    if (max(abs(eta - etaold)) < 1e-9) break
  }
  # Full-precision variances: the relative matrices of the random part times sigma^2.
  rel <- sapply(pdMatrix(f$modelStruct$reStruct), function(m) m[1, 1])
  vc <- c(f$sigma^2 * unname(rel[c("id4", "id3", "id2")]), f$sigma^2)  # id4, id3, id2, residual
  e <- c(gammas = unname(fixef(f)), sigma2 = vc[4], taupi = vc[3], taubeta = vc[2], taugamma = vc[1])
  writeLines(c(sprintf("# PQL fixed point (lme ML on the working data, %d rewrites) on %s1.dat .. %s4.dat:", it, tag, tag),
               "# gammas (int, z, x), sigma2, taupi, taubeta, taugamma",
               sprintf("%.10f", e)),
             file.path(out, paste0(tag, "_expected.txt")))
  cat(tag, it, e, "\n")
}
make("bern", "binomial", c(-0.5, 0.4, 0.8), c(0.8, 0.6, 0.7), 4103)
make("pois", "poisson", c(0.3, 0.3, 0.4), c(0.4, 0.3, 0.4), 4104)
