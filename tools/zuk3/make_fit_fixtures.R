# Fixtures of the ZUK3 fits of the design "row by (column within clusters)": simulated data whose
# rows cross clusters, and the maximum-likelihood estimates of lme4 for the same models.
# Run from the repository root: Rscript tools/zuk3/make_fit_fixtures.R
# Writes tests/data/zuk3/<name>.csv (level-1 records: row, col, clus, y, x), <name>_rows.csv (w),
# <name>_cols.csv (clus, v), <name>_clus.csv (z) and <name>.ref (the estimates, one item a line).
suppressMessages(library(lme4))
out <- "tests/data/zuk3"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

simulate <- function(seed, R, K, colsper, per, slopes) {
  set.seed(seed)
  C <- K * colsper
  clusofcol <- rep(seq_len(K), each = colsper)
  rows <- data.frame(row = seq_len(R), w = round(rnorm(R), 3))
  cols <- data.frame(col = seq_len(C), clus = clusofcol, v = round(rnorm(C), 3))
  clus <- data.frame(clus = seq_len(K), z = round(rnorm(K), 3))
  recs <- do.call(rbind, lapply(seq_len(R), function(r) {
    cc <- sort(sample(C, per))  # columns from any cluster: rows cross clusters
    data.frame(row = r, col = cc)
  }))
  recs$clus <- clusofcol[recs$col]
  n <- nrow(recs)
  recs$x <- round(rnorm(n), 3)
  b0 <- rnorm(R, 0, 1.0); b1 <- rnorm(R, 0, 0.5)
  c0 <- rnorm(C, 0, 0.7); c1 <- rnorm(C, 0, 0.4)
  s0 <- rnorm(K, 0, 0.9)
  eta <- 2 + 0.5 * recs$x + 0.3 * rows$w[recs$row] - 0.4 * cols$v[recs$col] + 0.6 * clus$z[recs$clus] +
    b0[recs$row] + c0[recs$col] + s0[recs$clus]
  if (slopes) eta <- eta + recs$x * (b1[recs$row] + c1[recs$col])
  recs$y <- round(eta + rnorm(n), 3)
  list(recs = recs, rows = rows, cols = cols, clus = clus)
}

num <- function(x) formatC(x, digits = 12, format = "g")

writedata <- function(name, d) {
  write.csv(d$recs[, c("row", "col", "clus", "y", "x")], file.path(out, paste0(name, ".csv")), row.names = FALSE)
  write.csv(d$rows, file.path(out, paste0(name, "_rows.csv")), row.names = FALSE)
  write.csv(d$cols, file.path(out, paste0(name, "_cols.csv")), row.names = FALSE)
  write.csv(d$clus, file.path(out, paste0(name, "_clus.csv")), row.names = FALSE)
}

# The reference of a fit: the covariance matrix of each grouping (the terms of a grouping split
# by || are put together as a diagonal matrix).
writeref <- function(name, fit) {
  vc <- VarCorr(fit)
  cov <- function(g) {
    parts <- vc[names(vc) == g | startsWith(names(vc), paste0(g, "."))]
    v <- unlist(lapply(parts, function(m) diag(as.matrix(m))))
    if (length(parts) == 1) { m <- as.matrix(parts[[1]]); attributes(m) <- list(dim = dim(m)); return(m) }
    diag(v, nrow = length(v))
  }
  fe <- fixef(fit)
  se <- sqrt(diag(as.matrix(vcov(fit))))
  lines <- c(
    paste("deviance", num(deviance(fit))),
    paste("sigma2", num(sigma(fit)^2)),
    paste("tau", paste(num(c(cov("row"))), collapse = " ")),
    paste("delta1", paste(num(c(cov("col"))), collapse = " ")),
    paste("delta2", paste(num(c(cov("clus"))), collapse = " ")),
    # The fixed effects in the order of the model's terms: intercept, z, w, v, x.
    paste("gamma", paste(num(fe[c("(Intercept)", "z", "w", "v", "x")]), collapse = " ")),
    paste("se", paste(num(se[c("(Intercept)", "z", "w", "v", "x")]), collapse = " ")))
  writeLines(lines, file.path(out, paste0(name, ".ref")))
}

ctl <- lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhoend = 1e-12), check.conv.singular = "ignore")
long <- function(d) {
  recs <- d$recs
  recs$w <- d$rows$w[recs$row]; recs$v <- d$cols$v[recs$col]; recs$z <- d$clus$z[recs$clus]
  recs$row <- factor(recs$row); recs$col <- factor(recs$col); recs$clus <- factor(recs$clus)
  recs
}

# Random intercepts at the three levels.
a <- simulate(11, R = 40, K = 6, colsper = 4, per = 8, slopes = FALSE)
fa <- lmer(y ~ x + w + v + z + (1 | row) + (1 | col) + (1 | clus), data = long(a), REML = FALSE, control = ctl)
writedata("fit_a", a)
writeref("fit_a", fa)

# Random slopes of x over rows and over columns.
b <- simulate(12, R = 50, K = 5, colsper = 5, per = 9, slopes = TRUE)
fb <- lmer(y ~ x + w + v + z + (1 + x | row) + (1 + x | col) + (1 | clus), data = long(b), REML = FALSE,
           control = ctl)
writedata("fit_b", b)
writeref("fit_b", fb)

# The same data with the covariances of the slopes held at 0 (DIAGONALIZETAU:, DIAGONALIZEDELTA1:).
fd <- lmer(y ~ x + w + v + z + (1 + x || row) + (1 + x || col) + (1 | clus), data = long(b), REML = FALSE,
           control = ctl)
writeref("fit_d", fd)

# Random intercepts on 80 columns, each row in 12 of them: the column system left after the rows
# is full, so that the fit factors it densely.
e <- simulate(13, R = 120, K = 10, colsper = 8, per = 12, slopes = FALSE)
fe <- lmer(y ~ x + w + v + z + (1 | row) + (1 | col) + (1 | clus), data = long(e), REML = FALSE, control = ctl)
writedata("fit_e", e)
writeref("fit_e", fe)

# Random slopes of x over rows and over columns on 80 columns: a full column system of 160
# unknowns.
f <- simulate(14, R = 120, K = 10, colsper = 8, per = 12, slopes = TRUE)
ff <- lmer(y ~ x + w + v + z + (1 + x | row) + (1 + x | col) + (1 | clus), data = long(f), REML = FALSE,
           control = ctl)
writedata("fit_f", f)
writeref("fit_f", ff)
