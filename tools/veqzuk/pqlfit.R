# PQL oracle of the non-linear veqzuk fit: Bernoulli and Poisson outcomes simulated on the units,
# rows and columns of tests/data/veqzuk/linear.dat, with random unit, row and column intercepts,
# and the estimates of every macro iteration of the PQL loop of tools/veqzuk/pqlloop.R (macro 1
# the linear fit of the raw outcome with the level-1 variance fixed at the variance its mean
# implies, by dense ML; every later one the working variate with its working weights by
# lmer(REML = FALSE)). A rerun reproduces the stored values to about 1e-9. Writes
# tests/data/veqzuk/pql_b.dat, pql_p.dat (unit row col y x w) and pql_b.ref, pql_p.ref.
# Run from the repository root: Rscript tools/veqzuk/pqlfit.R
source("tools/veqzuk/pqlloop.R")
base <- read.table("tests/data/veqzuk/linear.dat", col.names = c("unit", "row", "col", "y", "x", "w"))

simulate <- function(seed, kind) {
  set.seed(seed)
  d <- base
  u <- rnorm(max(d$unit) + 1, 0, 0.6); b <- rnorm(max(d$row) + 1, 0, 1); cc <- rnorm(max(d$col) + 1, 0, 0.8)
  eta <- 0.3 * d$w + 0.6 * d$x + u[d$unit + 1] + b[d$row + 1] + cc[d$col + 1]
  d$y <- if (kind == "b") rbinom(nrow(d), 1, plogis(eta - 0.2)) else rpois(nrow(d), exp(0.5 + 0.7 * eta))
  d
}

for (kind in c("b", "p")) {
  d <- simulate(if (kind == "b") 4901 else 4903, kind)
  name <- paste0("tests/data/veqzuk/pql_", kind)
  write.table(d, paste0(name, ".dat"), row.names = FALSE, col.names = FALSE)
  res <- pql(d, kind, 4)
  con <- file(paste0(name, ".ref"), "w")
  for (m in seq_along(res)) {
    f <- res[[m]]
    writeLines(sprintf("m%d_%s %.10g", m, c("g0", "g1", "g2", "sigma2", "tau", "omega", "delta"),
                       c(f$g, f$s2, f$tu, f$tr, f$tc)), con)
  }
  close(con)
}
