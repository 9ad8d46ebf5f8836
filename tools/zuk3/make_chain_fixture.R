# Fixture of a ZUK3 fit whose column system stays sparse once the rows are absorbed: each row
# meets two neighbouring columns (a chain), 81 columns in clusters of 10, so that the column
# system is large enough for the sparse Cholesky kit. The same files as make_fit_fixtures.R
# (fit_chain.csv, _rows, _cols, _clus, .ref with lme4's maximum-likelihood estimates).
# Run from the repository root: Rscript tools/zuk3/make_chain_fixture.R
suppressMessages(library(lme4))
out <- "tests/data/zuk3"
num <- function(x) formatC(x, digits = 12, format = "g")
set.seed(41)
R <- 80; C <- R + 1; P <- 10
K <- ceiling(C / P)
clusofcol <- (seq_len(C) - 1) %/% P + 1
rows <- data.frame(row = seq_len(R), w = round(rnorm(R), 3))
cols <- data.frame(col = seq_len(C), clus = clusofcol, v = round(rnorm(C), 3))
clus <- data.frame(clus = seq_len(K), z = round(rnorm(K), 3))
recs <- data.frame(row = rep(seq_len(R), each = 4), col = rep(seq_len(R), each = 4) + rep(c(0, 0, 1, 1), R))
recs$clus <- clusofcol[recs$col]
n <- nrow(recs)
recs$x <- round(rnorm(n), 3)
eta <- 2 + 0.5 * recs$x + 0.3 * rows$w[recs$row] - 0.4 * cols$v[recs$col] + 0.6 * clus$z[recs$clus] +
  rnorm(R, 0, 1.0)[recs$row] + rnorm(C, 0, 0.7)[recs$col] + rnorm(K, 0, 0.9)[recs$clus]
recs$y <- round(eta + rnorm(n), 3)
write.csv(recs[, c("row", "col", "clus", "y", "x")], file.path(out, "fit_chain.csv"), row.names = FALSE)
write.csv(rows, file.path(out, "fit_chain_rows.csv"), row.names = FALSE)
write.csv(cols, file.path(out, "fit_chain_cols.csv"), row.names = FALSE)
write.csv(clus, file.path(out, "fit_chain_clus.csv"), row.names = FALSE)
d <- recs
d$w <- rows$w[d$row]; d$v <- cols$v[d$col]; d$z <- clus$z[d$clus]
d$row <- factor(d$row); d$col <- factor(d$col); d$clus <- factor(d$clus)
ctl <- lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5, rhoend = 1e-12), check.conv.singular = "ignore")
fit <- lmer(y ~ x + w + v + z + (1 | row) + (1 | col) + (1 | clus), data = d, REML = FALSE, control = ctl)
vc <- VarCorr(fit)
fe <- fixef(fit)[c("(Intercept)", "z", "w", "v", "x")]
se <- sqrt(diag(as.matrix(vcov(fit))))[c("(Intercept)", "z", "w", "v", "x")]
writeLines(c(paste("deviance", num(deviance(fit))), paste("sigma2", num(sigma(fit)^2)),
             paste("tau", num(vc$row[1, 1])), paste("delta1", num(vc$col[1, 1])), paste("delta2", num(vc$clus[1, 1])),
             paste("gamma", paste(num(fe), collapse = " ")), paste("se", paste(num(se), collapse = " "))),
           file.path(out, "fit_chain.ref"))
# The rows' and columns' conditional modes and variances at the maximum (fit_chain.post): one line
# each, rows and columns in the order of their IDs.
re <- ranef(fit, condVar = TRUE)
pv <- function(f) attr(re[[f]], "postVar")[1, 1, ]
writeLines(c(paste("rowmode", paste(num(re$row[, 1]), collapse = " ")),
             paste("rowvar", paste(num(pv("row")), collapse = " ")),
             paste("colmode", paste(num(re$col[, 1]), collapse = " ")),
             paste("colvar", paste(num(pv("col")), collapse = " "))),
           file.path(out, "fit_chain.post"))
