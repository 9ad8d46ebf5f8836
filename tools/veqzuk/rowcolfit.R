# Units nested in row x column cells, with predictors at every level: x (level 1), x2 (level 2),
# w1 (rows) and z1 (columns), written as the four ASCII raw files of a VEQZUK build, and lme4's
# maximum-likelihood fit of the same data, which a fit of the built MDM file must reproduce:
# fixed effects, their standard errors, the variance components, the deviance and the
# empirical Bayes effects (ranef) of the units, rows and columns.
# Writes tests/data/veqzuk/rowcol/{l1,l2,row,col}.dat, fit.expected (name value lines) and
# ranef_unit.csv, ranef_row.csv, ranef_col.csv (id, effects in the order of the random terms) and
# fitted.csv (the fitted value of each level-1 record, in file order).
# Run from the repository root: Rscript tools/veqzuk/rowcolfit.R
suppressMessages(library(lme4))
out <- "tests/data/veqzuk/rowcol"
set.seed(5849)
nr <- 8; nc <- 6; nu <- 60
rows <- data.frame(row = sprintf("R%03d", 1:nr), w1 = round(rnorm(nr, 0, 1), 4))
cols <- data.frame(col = sprintf("C%03d", 1:nc), z1 = round(rnorm(nc, 0, 1), 4))
units <- data.frame(unit = sprintf("U%03d", 1:nu), row = rows$row[sample(nr, nu, replace = TRUE)],
                    col = cols$col[sample(nc, nu, replace = TRUE)], x2 = round(rnorm(nu), 4))
b <- setNames(rnorm(nr, 0, 0.8), rows$row)
cc <- setNames(rnorm(nc, 0, 0.7), cols$col)
u0 <- rnorm(nu, 0, 0.9); u1 <- 0.3 * u0 + rnorm(nu, 0, 0.4)
d <- do.call(rbind, lapply(seq_len(nu), function(j) {
  n <- sample(3:7, 1)
  x <- round(rnorm(n), 4)
  r <- units$row[j]; k <- units$col[j]
  y <- 2 + 0.5 * x + 0.4 * units$x2[j] + 0.6 * rows$w1[rows$row == r] - 0.5 * cols$z1[cols$col == k] +
    u0[j] + u1[j] * x + b[[r]] + cc[[k]] + rnorm(n)
  data.frame(unit = units$unit[j], y = round(y, 4), x = x)
}))
writeLines(sprintf("%-4s%10.4f%10.4f", d$unit, d$y, d$x), file.path(out, "l1.dat"))
writeLines(sprintf("%-4s%-4s%-4s%10.4f", units$unit, units$row, units$col, units$x2), file.path(out, "l2.dat"))
writeLines(sprintf("%-4s%10.4f", rows$row, rows$w1), file.path(out, "row.dat"))
writeLines(sprintf("%-4s%10.4f", cols$col, cols$z1), file.path(out, "col.dat"))

d$seq <- seq_len(nrow(d))
m <- merge(d, units, by = "unit", sort = FALSE)
m <- merge(m, rows, by = "row", sort = FALSE)
m <- merge(m, cols, by = "col", sort = FALSE)
m <- m[order(m$seq), ]
fit <- lmer(y ~ x + x2 + w1 + z1 + (1 + x | unit) + (1 | row) + (1 | col), data = m, REML = FALSE,
            control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5), check.conv.singular = "stop"))
vc <- VarCorr(fit)
N <- nrow(m)
# The program's likelihood carries -(N/2) ln(6.2831852) in place of -(N/2) ln(2 pi).
dev <- deviance(fit) + N * (log(6.2831852) - log(2 * pi))
fe <- fixef(fit); se <- sqrt(diag(as.matrix(vcov(fit))))
res <- c(setNames(fe, paste0("gamma_", names(fe))), setNames(se, paste0("se_", names(se))),
         tau00 = vc$unit[1, 1], tau10 = vc$unit[2, 1], tau11 = vc$unit[2, 2],
         omega = vc$row[1, 1], delta = vc$col[1, 1], sigma2 = sigma(fit)^2, deviance = dev)
names(res) <- sub("\\(Intercept\\)", "icpt", names(res))
writeLines(sprintf("%s %.12g", names(res), res), file.path(out, "fit.expected"))
re <- ranef(fit)
w <- function(r, f) write.table(data.frame(id = rownames(r), r), file.path(out, f), sep = ",",
                                row.names = FALSE, col.names = FALSE, quote = FALSE)
w(re$unit, "ranef_unit.csv"); w(re$row, "ranef_row.csv"); w(re$col, "ranef_col.csv")
# Fitted values of the level-1 records in the order of the level-1 file.
writeLines(sprintf("%.12g", fitted(fit)), file.path(out, "fitted.csv"))
print(res)
