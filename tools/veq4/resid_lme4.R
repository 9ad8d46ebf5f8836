# Oracle of VEQ4's residual files for a four-level random-intercept model: a generated data set
# (5 level-4 units, 3 level-3 units each, 4 level-2 units each, 6 records each: 360 records) in
# the ASCII layout of the four-level build (A4 IDs, F10.4 values), fitted by lme4 with maximum
# likelihood:
#   y ~ x + (1 | id4) + (1 | id4:id3) + (1 | id4:id3:id2), REML = FALSE
# The reference holds per level-1 record the fitted value (fitted(), which adds every level's
# conditional mode: FITVAL of RESFIL1) and per unit of levels 2 to 4 its conditional mode (EB0 of
# RESFIL2 to RESFIL4) and its conditional variance (PV00).
# usage: Rscript tools/veq4/resid_lme4.R tests/data/veq4
suppressPackageStartupMessages(library(lme4))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "tests/data/veq4"
set.seed(4110)
l4 <- data.frame(id4 = LETTERS[1:5], v1 = round(rnorm(5, 0, 1), 4))
l3 <- do.call(rbind, lapply(l4$id4, function(a) data.frame(id4 = a, id3 = as.character(1:3))))
l3$w1 <- round(rnorm(nrow(l3)), 4)
l2 <- do.call(rbind, lapply(seq_len(nrow(l3)), function(k)
  data.frame(id4 = l3$id4[k], id3 = l3$id3[k], id2 = as.character(1:4))))
l2$z1 <- round(rnorm(nrow(l2)), 4)
l1 <- do.call(rbind, lapply(seq_len(nrow(l2)), function(k)
  data.frame(id4 = l2$id4[k], id3 = l2$id3[k], id2 = l2$id2[k], rec = 1:6)))
e4 <- rnorm(5, 0, 2)[match(l1$id4, l4$id4)]
k3 <- paste(l1$id4, l1$id3); e3 <- rnorm(15, 0, 1.5)[match(k3, unique(k3))]
k2 <- paste(k3, l1$id2); e2 <- rnorm(60, 0, 1)[match(k2, unique(k2))]
l1$x <- round(rnorm(nrow(l1), 1, 0.5), 4)
l1$y <- round(10 + 2 * l1$x + e4 + e3 + e2 + rnorm(nrow(l1)), 4)
fw <- function(d, ids, vals, file) {
  lines <- do.call(paste0, c(lapply(ids, function(i) sprintf("%4s", d[[i]])),
                             lapply(vals, function(v) sprintf("%10.4f", d[[v]]))))
  writeLines(lines, file.path(out, file))
}
fw(l1, c("id4", "id3", "id2"), c("y", "x"), "resid_l1.dat")
fw(l2, c("id4", "id3", "id2"), "z1", "resid_l2.dat")
fw(l3, c("id4", "id3"), "w1", "resid_l3.dat")
fw(l4, "id4", "v1", "resid_l4.dat")

m <- lmer(y ~ x + (1 | id4) + (1 | id4:id3) + (1 | id4:id3:id2), data = l1, REML = FALSE,
          control = lmerControl(optimizer = "bobyqa", optCtrl = list(maxfun = 1e5)))
re <- ranef(m, condVar = TRUE)
ref <- c(sprintf("# lme4 %s, ML fit of tools/veq4/resid_lme4.R", packageVersion("lme4")),
         sprintf("loglik %.10g", as.numeric(logLik(m))),
         sprintf("sigma2 %.10g", sigma(m)^2),
         sprintf("gamma %.10g %.10g", fixef(m)[1], fixef(m)[2]))
# Level-1 records in file order: IDs and the fitted value.
ref <- c(ref, sprintf("fit %s %s %s %.10g", l1$id4, l1$id3, l1$id2, fitted(m)))
unitlines <- function(tag, g, keys) {
  r <- re[[g]]; pv <- attr(r, "postVar")[1, 1, ]
  i <- match(keys, rownames(r))
  sprintf("%s %s %.10g %.10g", tag, gsub(":", " ", keys), r[i, 1], pv[i])
}
ref <- c(ref, unitlines("eb2", "id4:id3:id2", paste(l2$id4, l2$id3, l2$id2, sep = ":")))
ref <- c(ref, unitlines("eb3", "id4:id3", paste(l3$id4, l3$id3, sep = ":")))
ref <- c(ref, unitlines("eb4", "id4", l4$id4))
writeLines(ref, file.path(out, "resid_lme4.ref"))
cat(sprintf("loglik %.6f sigma2 %.6f\n", as.numeric(logLik(m)), sigma(m)^2))
print(VarCorr(m))
