# Four-level fixtures of the linear fit: simulated raw ASCII files (level-1 to level-4), their MDM
# creation template, the command files, and the full-ML estimates of lme4::lmer(REML = FALSE) as
# the expected values. Run from the repository root: Rscript tools/veq4/make_fit_fixtures.R
suppressMessages(library(lme4))
out <- "tests/data/veq4/fit"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(4041)

# Nested design: N4 level-4 units, each with n3 level-3 units, each with n2 level-2 units of 3..9
# records. Predictors at every level; a random intercept at levels 2-4 and a random slope of x at
# level 2; cross-level interactions x*v (level 1 by level 4) and x*z (level 1 by level 2).
N4 <- 12; n3 <- 4; n2 <- 5
l4 <- data.frame(id4 = sprintf("%04d", 1:N4), v = round(rnorm(N4, 2, 1), 3))
l3 <- expand.grid(k = 1:n3, l = 1:N4)
l3$id4 <- l4$id4[l3$l]; l3$id3 <- sprintf("%04d", seq_len(nrow(l3)))
l3$w <- round(rnorm(nrow(l3), 0, 1.5), 3)
l2 <- expand.grid(j = 1:n2, k3 = seq_len(nrow(l3)))
l2$id4 <- l3$id4[l2$k3]; l2$id3 <- l3$id3[l2$k3]; l2$id2 <- sprintf("%04d", seq_len(nrow(l2)))
l2$z <- round(rnorm(nrow(l2), 1, 1), 3)
m <- sample(3:9, nrow(l2), replace = TRUE)
l1 <- l2[rep(seq_len(nrow(l2)), m), c("id4", "id3", "id2", "z")]
l1$x <- round(rnorm(nrow(l1), 0, 1), 3)
v4 <- rnorm(N4, 0, 1.2); u3 <- rnorm(nrow(l3), 0, 0.8)
r2 <- MASS::mvrnorm(nrow(l2), c(0, 0), matrix(c(1.0, 0.3, 0.3, 0.5), 2))
i2 <- match(l1$id2, l2$id2); i3 <- match(l1$id3, l3$id3); i4 <- match(l1$id4, l4$id4)
vv <- l4$v[i4]; ww <- l3$w[i3]
l1$y <- round(10 + 0.8 * vv + 0.5 * ww - 0.6 * l1$z + 1.5 * l1$x + 0.4 * l1$x * vv - 0.3 * l1$x * l1$z +
              v4[i4] + u3[i3] + r2[i2, 1] + r2[i2, 2] * l1$x + rnorm(nrow(l1), 0, 1.5), 3)

w4 <- function(df, cols, fmt, file) writeLines(do.call(sprintf, c(list(fmt), unname(as.list(df[cols])))), file.path(out, file))
w4(l1, c("id4", "id3", "id2", "y", "x"), "%4s%4s%4s%10.3f%10.3f", "fit1.dat")
w4(l2, c("id4", "id3", "id2", "z"), "%4s%4s%4s%10.3f", "fit2.dat")
w4(l3, c("id4", "id3", "w"), "%4s%4s%10.3f", "fit3.dat")
w4(l4, c("id4", "v"), "%4s%10.3f", "fit4.dat")
writeLines(c("#VEQ4 MDM CREATION TEMPLATE", "rawdattype:ascii", "l1fname:fit1.dat", "l2fname:fit2.dat",
             "l3fname:fit3.dat", "l4fname:fit4.dat", "numl1var:2", "numl2var:1", "numl3var:1", "numl4var:1",
             "l1format:(A4,A4,A4,2F10.3)", "l2format:(A4,A4,A4,F10.3)", "l3format:(A4,A4,F10.3)",
             "l4format:(A4,F10.3)", "l1missing:n", "mdmname:fit.mdm",
             "*begin l1vars", "Y", "X", "*end l1vars", "*begin l2vars", "Z", "*end l2vars",
             "*begin l3vars", "W", "*end l3vars", "*begin l4vars", "V", "*end l4vars"),
           file.path(out, "fit.mdmt"))
model <- c("LEVEL1:Y=INTRCPT1+X+RANDOM",
           "LEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM", "LEVEL3:INTRCPT2=INTRCPT3+W+RANDOM",
           "LEVEL4:INTRCPT3=INTRCPT4+V+RANDOM", "LEVEL4:W=INTRCPT4", "LEVEL3:Z=INTRCPT3", "LEVEL4:INTRCPT3=INTRCPT4",
           "LEVEL2:X=INTRCPT2+Z+RANDOM", "LEVEL3:INTRCPT2=INTRCPT3", "LEVEL4:INTRCPT3=INTRCPT4+V",
           "LEVEL3:Z=INTRCPT3", "LEVEL4:INTRCPT3=INTRCPT4")
writeLines(c("NUMIT:5000", "STOPVAL:0.0000010000", "ACCEL:5", model, "OUTPUT:fit.txt", "FULLOUTPUT:Y"),
           file.path(out, "fit.veq"))

d <- data.frame(y = l1$y, x = l1$x, z = l1$z, w = ww, v = vv, id2 = l1$id2, id3 = l1$id3, id4 = l1$id4)
ctl <- lmerControl(optimizer = "nloptwrap",
                   optCtrl = list(xtol_abs = 1e-14, ftol_abs = 1e-16, xtol_rel = 1e-14, ftol_rel = 1e-16, maxeval = 1e5),
                   check.conv.grad = "ignore")
f <- lmer(y ~ 1 + v + w + z + x + x:v + x:z + (1 + x | id2) + (1 | id3) + (1 | id4), data = d, REML = FALSE, control = ctl)
vc <- VarCorr(f)
tp <- vc$id2[, ]
e <- c(gammas = unname(fixef(f)), se = unname(sqrt(diag(as.matrix(vcov(f))))), sigma2 = sigma(f)^2,
       taupi = c(tp[1, 1], tp[2, 1], tp[2, 2]), taubeta = vc$id3[1, 1], taugamma = vc$id4[1, 1],
       deviance = unname(deviance(f)))
writeLines(c("# lme4::lmer(REML = FALSE) on fit1.dat .. fit4.dat: gammas (int, v, w, z, x, x:v, x:z), their SEs,",
             "# sigma2, TauPi (1,1) (2,1) (2,2), TauBeta, TauGamma, deviance",
             sprintf("%s %.12e", names(e), e)), file.path(out, "lmer_expected.txt"))

cat("records:", nrow(d), "\n")

# A balanced design (every level-2 unit holds 5 records) for the reliability of a random-intercept
# model: tau / (tau + sigma2 / 5) at level 2.
b2 <- expand.grid(j = 1:4, k = 1:3, l = 1:3)
b2$id4 <- sprintf("%04d", b2$l); b2$id3 <- sprintf("%04d", (b2$l - 1) * 3 + b2$k)
b2$id2 <- sprintf("%04d", seq_len(nrow(b2)))
b1 <- b2[rep(seq_len(nrow(b2)), each = 5), c("id4", "id3", "id2")]
b1$x <- round(rnorm(nrow(b1)), 3)
b1$y <- round(5 + b1$x + rnorm(9, 0, 1)[as.integer(b1$id3)] + rnorm(36, 0, 1.2)[as.integer(b1$id2)] +
              rnorm(3, 0, 1)[as.integer(b1$id4)] + rnorm(nrow(b1)), 3)
b2$z <- round(rnorm(nrow(b2)), 3)
b3 <- unique(b2[, c("id4", "id3")]); b3$w <- round(rnorm(nrow(b3)), 3)
b4 <- unique(b2[, "id4", drop = FALSE]); b4$v <- round(rnorm(nrow(b4)), 3)
w4(b1, c("id4", "id3", "id2", "y", "x"), "%4s%4s%4s%10.3f%10.3f", "bal1.dat")
w4(b2, c("id4", "id3", "id2", "z"), "%4s%4s%4s%10.3f", "bal2.dat")
w4(b3, c("id4", "id3", "w"), "%4s%4s%10.3f", "bal3.dat")
w4(b4, c("id4", "v"), "%4s%10.3f", "bal4.dat")
writeLines(sub("fit([1-4])\\.dat", "bal\\1.dat", sub("fit.mdm", "bal.mdm", readLines(file.path(out, "fit.mdmt")))),
           file.path(out, "bal.mdmt"))
