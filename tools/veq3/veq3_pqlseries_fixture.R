# Reference values of the averaging of a Bernoulli PQL imputation series in VEQ3: a three-level data
# set with three imputed versions of the outcome (Y1, Y2, Y3: about a tenth of the records drawn
# again), then Rubin's rules by mice::pool.scalar (rule "rubin1987", n = Inf) on each fixed
# effect's estimates and variances of the three analyses, unit-specific and population-average.
#
# The per-set estimates are the program's own: one run per data set with FIXSIGMA2:1 and
# PRINTVARIANCE-COVARIANCE, whose gamvcus.dat (unit-specific) and gamvcpa.dat (population-average)
# are copied as <dir>/y_<set>_us.dat and <dir>/y_<set>_pa.dat. The whole sequence, from the
# repository root:
#   Rscript tools/veq3/veq3_pqlseries_fixture.R data          (writes tests/data/veq3/pqlseries.csv)
#   tools/veq3/veq3_pqlseries_runs.sh build/bin/veq3 <dir>    (the runs)
#   Rscript tools/veq3/veq3_pqlseries_fixture.R pool <dir>    (writes tests/data/veq3/pqlseries.ref)
suppressPackageStartupMessages(library(mice))
out <- "tests/data/veq3"
args <- commandArgs(trailingOnly = TRUE)
fmt <- function(tag, x) paste(tag, paste(formatC(as.numeric(x), digits = 12, format = "g"), collapse = " "))

if (length(args) >= 1 && args[1] == "data") {
  set.seed(3110)
  K <- 24; J <- 5
  rows <- list()
  for (k in 1:K) {
    z3 <- round(rnorm(1), 4); u <- rnorm(1, sd = 0.5)
    for (j in 1:J) {
      r0 <- rnorm(1, sd = 0.6)
      n <- sample(6:10, 1)
      x <- round(rnorm(n), 4)
      eta <- -0.3 + 0.5 * z3 + 0.7 * x + r0 + u
      p <- plogis(eta)
      y1 <- rbinom(n, 1, p)
      again <- function() ifelse(runif(n) < 0.1, rbinom(n, 1, p), y1)
      rows[[length(rows) + 1]] <- data.frame(l3 = k, l2 = (k - 1) * J + j, y1 = y1, y2 = again(), y3 = again(),
                                             x = x, z3 = z3)
    }
  }
  write.csv(do.call(rbind, rows), file.path(out, "pqlseries.csv"), row.names = FALSE)
} else if (length(args) >= 2 && args[1] == "pool") {
  dir <- args[2]
  lines <- "# made by tools/veq3/veq3_pqlseries_fixture.R pool"
  for (series in "y") for (part in c("us", "pa")) {
    G <- NULL; U <- NULL
    for (s in 1:3) {
      v <- scan(file.path(dir, sprintf("%s_%d_%s.dat", series, s, part)), quiet = TRUE)
      p <- (sqrt(4 * length(v) + 1) - 1) / 2
      G <- rbind(G, v[1:p])
      U <- rbind(U, diag(matrix(v[-(1:p)], p, p, byrow = TRUE)))
      lines <- c(lines, fmt(sprintf("%s_%s_set%d_gamma", series, part, s), v[1:p]))
    }
    pooled <- t(sapply(seq_len(ncol(G)), function(i) {
      r <- pool.scalar(G[, i], U[, i], n = Inf, rule = "rubin1987")
      c(r$qbar, sqrt(r$t), r$df)
    }))
    tag <- paste0(series, "_", part)
    lines <- c(lines, fmt(paste0(tag, "_qbar"), pooled[, 1]), fmt(paste0(tag, "_se"), pooled[, 2]),
               fmt(paste0(tag, "_df"), pooled[, 3]))
  }
  writeLines(lines, file.path(out, "pqlseries.ref"))
} else {
  stop("usage: veq3_pqlseries_fixture.R data | pool <dir>")
}
