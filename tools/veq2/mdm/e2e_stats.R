# Descriptive statistics of the data that tests/e2e/mdmbuild_test.cpp generates (units
# SCH01..SCH06 with 2 + j %% 3 records each; SCH07 has no records and leaves the file).
# Run from the repository root: Rscript tools/veq2/mdm/e2e_stats.R
l1 <- do.call(rbind, lapply(1:6, function(j) {
  i <- seq_len(2 + j %% 3)
  data.frame(j = j, x = ((i * 7 + j * 3) %% 11) / 2, y = ((i * 5 + j) %% 13) - 4 + 0.25)
}))
l2 <- data.frame(w = (1:6) * 1.5, z = (1:6) %% 2)
row <- function(level, name, v) sprintf("%d %s %d %.17g %.17g %.17g %.17g", level, name, length(v),
                                       mean(v), sd(v), min(v), max(v))
writeLines(c(row(1, "X", l1$x), row(1, "Y", l1$y), row(2, "W", l2$w), row(2, "Z", l2$z)),
           "tests/data/veq2/mdm/e2e_stats.txt")
