# PQL oracle of the ZUK3 engine "row by (column within clusters)": small simulated Bernoulli and
# Poisson data whose rows cross clusters, with random row, column and cluster intercepts, and the
# estimates of every macro iteration of a PQL loop written here in R. Macro 1 is the linear fit
# of the raw outcome with the level-1 variance fixed at the outcome's distribution (dense ML);
# every later macro iteration fits the working outcome with its working weights by
# lmer(REML = FALSE).
# Run from the repository root: Rscript tools/zuk3/make_pql_fixtures.R
suppressPackageStartupMessages(library(lme4))
out <- "tests/data/zuk3/"

simulate <- function(seed, kind) {
  set.seed(seed)
  R <- 40; K <- 5; colsper <- 3; C <- K * colsper
  clusofcol <- rep(seq_len(K), each = colsper)
  d <- do.call(rbind, lapply(seq_len(R), function(r) data.frame(row = r, col = sort(sample(C, sample(5:8, 1))))))
  d$clus <- clusofcol[d$col]
  d$x <- round(rnorm(nrow(d), 0, if (kind == "b") 1 else 0.5), 4)
  br <- rnorm(R, 0, 0.7); bc <- rnorm(C, 0, 0.5); bk <- rnorm(K, 0, 0.4)
  eta <- -0.3 + 0.8 * d$x + br[d$row] + bc[d$col] + bk[d$clus]
  d$y <- if (kind == "b") rbinom(nrow(d), 1, plogis(eta)) else rpois(nrow(d), exp(1.8 + 0.3 * (eta + 0.3)))
  # The first record holds the largest count: the linear fit's means are then capped only at the
  # largest outcome, as the running maximum is from the start.
  if (kind == "p") d$y[1] <- max(d$y)
  list(d = d[, c("row", "col", "clus", "y", "x")], R = R, C = C, K = K, clusofcol = clusofcol)
}

source("tools/zuk3/pqlloop.R")

for (kind in c("b", "p")) {
  s <- simulate(if (kind == "b") 5501 else 5502, kind)
  writepqlfixture(s, paste0("pql_", kind), kind)
}
