# Derivatives in eta of the record log-likelihoods of the non-linear outcomes, orders 1 to 9, as
# numDeriv first derivatives of the exact (symbolic) derivative one order lower. They are the
# oracle of the derivative polynomials the Laplace engines use.
#   Bernoulli  y eta - ln(1 + e^eta)
#   binomial   y eta - f ln(1 + e^eta)          (f trials)
#   Poisson    y eta - f e^eta                  (f exposure)
# The y eta term only enters order 1; the table holds d^s/deta^s of the rest (s = 1..9), i.e.
# minus the s-th derivative of the cumulant function times f.
# Output: tests/data/veq2/nlderiv/cumulant_derivs.csv  (kind,f,eta,s,value)
library(numDeriv)
out <- "tests/data/veq2/nlderiv/cumulant_derivs.csv"
cases <- list(list(kind = 1, f = 1, e = quote(-log(1 + exp(eta)))),
              list(kind = 1, f = 7, e = quote(-7 * log(1 + exp(eta)))),
              list(kind = 2, f = 1, e = quote(-exp(eta))),
              list(kind = 2, f = 2.5, e = quote(-2.5 * exp(eta))))
etas <- c(-4, -1.3, -0.2, 0, 0.45, 1.7, 3.5)
rows <- list()
for (cs in cases) {
  d <- cs$e
  for (s in 1:9) {
    lower <- d  # exact derivative of order s - 1
    f <- function(x) eval(lower, list(eta = x))
    for (eta in etas) {
      v <- grad(f, eta, method = "Richardson", method.args = list(r = 6))
      rows[[length(rows) + 1]] <- data.frame(kind = cs$kind, f = cs$f, eta = eta, s = s, value = v)
    }
    d <- D(d, "eta")
  }
}
tab <- do.call(rbind, rows)
write.csv(format(tab, digits = 17), out, row.names = FALSE, quote = FALSE)
cat("wrote", nrow(tab), "rows to", out, "\n")
