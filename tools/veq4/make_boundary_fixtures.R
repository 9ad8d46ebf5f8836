# Four-level fixtures whose full-ML maximum lies on the boundary of the covariance matrices:
# simulated raw ASCII files, their MDM creation templates and the estimates of
# lme4::lmer(REML = FALSE) for two models of each data set.
#   zero: the level-3 variance is 0 at the maximum (the level-2 effects centred within their
#         level-3 unit, the level-1 errors within their level-2 unit);
#   tiny: a small level-3 variance; with a random slope of x at level 2 the correlation of the
#         level-2 intercept and slope goes to -1.
# Models: ri (random intercepts at levels 2 to 4), rs (and the random slope of x at level 2).
# Run from the repository root: Rscript tools/veq4/make_boundary_fixtures.R, then build the MDM
# files in the folder: (cd tests/data/veq4/boundary && veq4 -nowait -r zero.mdmt && veq4 -nowait -r tiny.mdmt)
suppressMessages(library(lme4))
out <- "tests/data/veq4/boundary"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

simulate <- function(kind, seed) {
  set.seed(seed)
  nd <- 12; nk <- 4; nc <- 4
  rows <- list(); l2 <- list(); l3 <- list()
  v <- round(rnorm(nd), 3)
  for (d in 1:nd) {
    ud <- rnorm(1)
    for (k in 1:nk) {
      w <- round(rnorm(1), 3)
      uk <- if (kind == "zero") 0 else rnorm(1, 0, 0.15)
      k3 <- (d - 1) * nk + k
      l3[[k3]] <- data.frame(id4 = d, id3 = k3, w = w)
      r0 <- rnorm(nc, 0, 0.8)
      if (kind == "zero") r0 <- r0 - mean(r0)
      for (c in 1:nc) {
        j2 <- (k3 - 1) * nc + c
        z <- round(rnorm(1), 3)
        l2[[j2]] <- data.frame(id4 = d, id3 = k3, id2 = j2, z = z)
        n <- sample(4:7, 1); x <- rnorm(n); e <- rnorm(n, 0, 1.5)
        if (kind == "zero") e <- e - mean(e)
        rows[[j2]] <- data.frame(id4 = d, id3 = k3, id2 = j2, x = round(x, 3),
                                 y = round(10 + 1.5 * x + 0.5 * z + 0.8 * w + 0.7 * v[d] + ud + uk + r0[c] + e, 3))
      }
    }
  }
  list(l1 = do.call(rbind, rows), l2 = do.call(rbind, l2), l3 = do.call(rbind, l3), l4 = data.frame(id4 = 1:nd, v = v))
}

writefiles <- function(s, name) {
  f <- function(file) file.path(out, paste0(name, file))
  writeLines(sprintf("%04d%04d%04d%10.3f%10.3f", s$l1$id4, s$l1$id3, s$l1$id2, s$l1$y, s$l1$x), f("1.dat"))
  writeLines(sprintf("%04d%04d%04d%10.3f", s$l2$id4, s$l2$id3, s$l2$id2, s$l2$z), f("2.dat"))
  writeLines(sprintf("%04d%04d%10.3f", s$l3$id4, s$l3$id3, s$l3$w), f("3.dat"))
  writeLines(sprintf("%04d%10.3f", s$l4$id4, s$l4$v), f("4.dat"))
  writeLines(c("#VEQ4 MDM CREATION TEMPLATE", "rawdattype:ascii", paste0("l1fname:", name, "1.dat"),
               paste0("l2fname:", name, "2.dat"), paste0("l3fname:", name, "3.dat"), paste0("l4fname:", name, "4.dat"),
               "numl1var:2", "numl2var:1", "numl3var:1", "numl4var:1", "l1format:(A4,A4,A4,2F10.3)",
               "l2format:(A4,A4,A4,F10.3)", "l3format:(A4,A4,F10.3)", "l4format:(A4,F10.3)", "l1missing:n",
               paste0("mdmname:", name, ".mdm"), "*begin l1vars", "Y", "X", "*end l1vars", "*begin l2vars", "Z",
               "*end l2vars", "*begin l3vars", "W", "*end l3vars", "*begin l4vars", "V", "*end l4vars"),
             file.path(out, paste0(name, ".mdmt")))
}

vec <- function(tag, x) paste(tag, paste(formatC(as.numeric(x), digits = 12, format = "g"), collapse = " "))
ctl <- lmerControl(optimizer = "bobyqa", check.conv.singular = "ignore",
                   optCtrl = list(rhobeg = 0.1, rhoend = 1e-12, maxfun = 1e5))
for (kind in c("zero", "tiny")) {
  s <- simulate(kind, if (kind == "zero") 7 else 11)
  writefiles(s, kind)
  d <- merge(merge(merge(s$l1, s$l2), s$l3), s$l4)
  d$id2 <- factor(d$id2); d$id3 <- factor(d$id3); d$id4 <- factor(d$id4)
  for (model in c("ri", "rs")) {
    fo <- if (model == "ri") y ~ 1 + v + w + z + x + (1 | id2) + (1 | id3) + (1 | id4)
          else y ~ 1 + v + w + z + x + (1 + x | id2) + (1 | id3) + (1 | id4)
    fit <- lmer(fo, data = d, REML = FALSE, control = ctl)
    vc <- VarCorr(fit)
    tp <- as.matrix(vc$id2)
    writeLines(c(vec("gamma", fixef(fit)), vec("sigma2", sigma(fit)^2), vec("taupi", tp[lower.tri(tp, diag = TRUE)]),
                 vec("taubeta", vc$id3[1, 1]), vec("taugamma", vc$id4[1, 1]), vec("deviance", deviance(fit)),
                 vec("records", nrow(d))),
               file.path(out, paste0(kind, "_", model, ".ref")))
  }
}
