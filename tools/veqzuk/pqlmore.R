# More PQL oracles of the non-linear veqzuk fit, by the loop of tools/veqzuk/pqlloop.R on the
# units, rows and columns of tests/data/veqzuk/linear.dat:
# - pql_p2: Poisson counts whose variance components stay inside their range in every macro
#   iteration (the counts of pql_p leave the unit variance of macro iteration 2 at 0): the
#   estimates and standard errors of every macro iteration (pql_p2.ref), and per record the
#   fitted value and residual of the working variate of the last macro iteration (pql_p2.resid:
#   y, x, the PQL weight, z, the fitted value, z minus it).
# - pql_bw: the Bernoulli records of pql_b.dat with the level-1 design weight
#   0.5 + ((7 i) mod 5) * 0.375 of record i (from 0): the estimates and standard errors of every
#   macro iteration (pql_bw.ref).
# Run from the repository root: Rscript tools/veqzuk/pqlmore.R
source("tools/veqzuk/pqlloop.R")
base <- read.table("tests/data/veqzuk/linear.dat", col.names = c("unit", "row", "col", "y", "x", "w"))

writeref <- function(res, file) {
  con <- file(file, "w")
  for (m in seq_along(res)) {
    f <- res[[m]]
    writeLines(sprintf("m%d_%s %.10g", m, c("g0", "g1", "g2", "se0", "se1", "se2", "sigma2", "tau", "omega", "delta"),
                       c(f$g, f$se, f$s2, f$tu, f$tr, f$tc)), con)
  }
  close(con)
}

# Counts of mean about 12 on the log scale: the linear fit of macro iteration 1 keeps every
# fitted count well above 0, so no working variate of macro iteration 2 takes the floor 0.001.
set.seed(5403)
d <- base
u <- rnorm(max(d$unit) + 1, 0, 0.7); b <- rnorm(max(d$row) + 1, 0, 0.8); cc <- rnorm(max(d$col) + 1, 0, 0.7)
eta <- 0.3 * d$w + 0.5 * d$x + u[d$unit + 1] + b[d$row + 1] + cc[d$col + 1]
d$y <- rpois(nrow(d), exp(2.5 + 0.3 * eta))
res <- pql(d, "p", 4)
stopifnot(!any(sapply(res[-1], function(f) f$singular)), min(sapply(res, function(f) c(f$tu, f$tr, f$tc))) > 1e-3)
write.table(d, "tests/data/veqzuk/pql_p2.dat", row.names = FALSE, col.names = FALSE)
writeref(res, "tests/data/veqzuk/pql_p2.ref")
last <- res[[length(res)]]
write.table(data.frame(d$y, d$x, last$pqlweight, last$z, last$eta, last$z - last$eta),
            "tests/data/veqzuk/pql_p2.resid", row.names = FALSE, col.names = FALSE)

d <- read.table("tests/data/veqzuk/pql_b.dat", col.names = c("unit", "row", "col", "y", "x", "w"))
dw <- 0.5 + ((7 * (seq_len(nrow(d)) - 1)) %% 5) * 0.375
writeref(pql(d, "b", 4, dw), "tests/data/veqzuk/pql_bw.ref")
