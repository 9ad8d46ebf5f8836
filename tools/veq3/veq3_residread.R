# Reads the VEQ3 residual files that the tests keep as goldens (tests/data/veq3/golden/resid) with
# independent readers - read.csv, haven::read_sav, foreign::read.spss, haven::read_dta,
# foreign::read.dta and PSPP - and checks their columns against the lme4::lmer ML fit of
# tests/data/veq3/veq3_resid.csv: FITVAL = fitted(), L1RESID = y - fitted(), the level-2 and level-3 EB
# = ranef(), the level-2 OL = the per-unit OLS intercept of y - X gamma - u_k, the OL of level-3
# unit 104 missing (-99 declared missing in SPSS, 2^1023 in Stata), numeric and character IDs.
# Run from the repository root:  Rscript tools/veq3/veq3_residread.R > tools/veq3/veq3_residread.log 2>&1
suppressPackageStartupMessages({ library(lme4); library(haven); library(foreign) })
dir <- "tests/data/veq3/golden/resid"
failures <- 0
check <- function(ok, what) {
  cat(sprintf("  %-70s %s\n", what, if (isTRUE(ok)) "ok" else "FAILED"))
  if (!isTRUE(ok)) failures <<- failures + 1
}
near <- function(a, b, tol = 1e-4) length(a) == length(b) && all(!is.na(a)) && all(abs(a - b) < tol)
d <- read.csv("tests/data/veq3/veq3_resid.csv")
fit <- lmer(y ~ z + w + x + (1 | l3) + (1 | l3:l2), data = d, REML = FALSE, control = lmerControl(optimizer = "bobyqa"))
g <- fixef(fit); re <- ranef(fit)
units2 <- unique(d[, c("l3", "l2")])
eb2 <- re[["l3:l2"]][paste(units2$l3, units2$l2, sep = ":"), 1]
eb3 <- re[["l3"]][as.character(unique(d$l3)), 1]
ol2 <- as.vector(tapply(d$y - drop(model.matrix(fit) %*% g) - re[["l3"]][as.character(d$l3), 1], d$l2, mean))
checklevels <- function(tag, f1, f2, f3, ids) {
  cat(tag, "\n")
  check(near(f1$FITVAL, fitted(fit)), "level 1: FITVAL = lme4 fitted")
  check(near(f1$L1RESID, d$y - fitted(fit)), "level 1: L1RESID = y - fitted")
  check(near(f1$T, d$t) && near(f1$Z, d$z), "level 1: chosen T and Z")
  check(nrow(f2) == nrow(units2), "level 2: one record per unit with records")
  check(near(f2$EBINTRCP, eb2), "level 2: EB = lme4 ranef")
  check(near(f2$OLINTRCP, ol2), "level 2: OL = per-unit OLS intercept")
  check(near(f2$NJK, as.vector(table(d$l2))), "level 2: NJK")
  check(near(f3$EB00, eb3), "level 3: EB = lme4 ranef")
  check(is.na(f3$OL00[4]) && all(!is.na(f3$OL00[-4])), "level 3: OL of unit 104 missing, the others present")
  check(all(f3$NK == c(4, 3, 3, 3, 3, 3)), "level 3: NK counts the unit without records")
  if (ids == "num") {
    check(all(f1$L3ID == d$l3) && all(f1$L2ID == d$l2) && all(f3$L3ID == unique(d$l3)), "numeric IDs")
  } else {
    check(all(trimws(f1$L3ID) == paste0("K", d$l3)) && all(trimws(f2$L2ID) == paste0("J", units2$l2)),
          "character IDs")
  }
}
fixnames <- function(x) { names(x) <- toupper(names(x)); x }
for (ids in c("num", "chr")) {
  p <- function(l, ext) file.path(dir, sprintf("%s%d.%s", ids, l, ext))
  rc <- function(l) { x <- read.csv(p(l, "dat"), na.strings = ".", strip.white = TRUE); x }
  checklevels(paste(ids, "free format, read.csv"), rc(1), rc(2), rc(3), ids)
  rs <- function(l) as.data.frame(zap_labels(read_sav(p(l, "sav"))))
  checklevels(paste(ids, "SPSS, haven::read_sav"), rs(1), rs(2), rs(3), ids)
  fs <- function(l) fixnames(suppressWarnings(read.spss(p(l, "sav"), to.data.frame = TRUE, use.missings = TRUE)))
  # foreign keeps the short names; the long names of haven are EB0 ... there.
  f2 <- fs(2); names(f2)[names(f2) == "EB0"] <- "EBINTRCP"; names(f2)[names(f2) == "OL0"] <- "OLINTRCP"
  f3 <- fs(3); names(f3)[names(f3) == "EB0"] <- "EB00"; names(f3)[names(f3) == "OL0"] <- "OL00"
  checklevels(paste(ids, "SPSS, foreign::read.spss"), fs(1), f2, f3, ids)
  rd <- function(l) as.data.frame(read_dta(p(l, "dta")))
  checklevels(paste(ids, "Stata, haven::read_dta"), rd(1), rd(2), rd(3), ids)
  fd <- function(l) read.dta(p(l, "dta"))
  checklevels(paste(ids, "Stata, foreign::read.dta"), fd(1), fd(2), fd(3), ids)
  # PSPP reads the system files and lists their dictionaries without an error.
  for (l in 1:3) {
    syn <- tempfile(fileext = ".sps")
    writeLines(c(sprintf("GET FILE='%s'.", normalizePath(p(l, "sav"))), "DISPLAY DICTIONARY.", "DESCRIPTIVES ALL."), syn)
    res <- suppressWarnings(system2("pspp", c("-O", "format=txt", syn), stdout = TRUE, stderr = TRUE))
    st <- attr(res, "status")
    check((is.null(st) || st == 0) && !any(grepl("error", res, ignore.case = TRUE)),
          sprintf("%s%d.sav: PSPP reads it without an error", ids, l))
  }
}
cat(if (failures == 0) "all checks passed\n" else sprintf("%d checks FAILED\n", failures))
