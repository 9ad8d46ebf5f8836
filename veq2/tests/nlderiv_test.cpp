// The derivative polynomials of the Laplace engines against numerical derivatives of each
// outcome's own log-likelihood (tools/veq2/nlderiv/cumulant_derivs.R): Bernoulli and binomial
// ft ln(1 + e^eta), Poisson ft e^eta, orders 1 to 9 (the numerical derivatives of orders 7 to 9
// carry relative errors up to about 5e-6, and those of order 9 up to 1e-4 at eta 3.5).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/stats/logitcumulant.h"
#include "veq2/nonlinear/emlaplace.h"
#include "veq2/nonlinear/laplace.h"

namespace {

struct Row {
  int kind = 0, s = 0;
  double f = 0.0, eta = 0.0, value = 0.0;  // value: d^s/deta^s of -b(eta)
};

std::vector<Row> readrows() {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq2/nlderiv/cumulant_derivs.csv");
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string c[5];
    for (auto& x : c) std::getline(ss, x, ',');
    rows.push_back(Row{static_cast<int>(std::stod(c[0])), static_cast<int>(std::stod(c[3])), std::stod(c[1]),
                       std::stod(c[2]), std::stod(c[4])});
  }
  return rows;
}

void near(double got, double want, const Row& r, const char* what) {
  const double tol = r.s <= 6 ? 1e-8 : r.s <= 8 ? 1e-5 : 1e-3;
  EXPECT_NEAR(got, want, tol * std::max(1.0, std::fabs(want)))
      << what << " kind " << r.kind << " f " << r.f << " eta " << r.eta << " order " << r.s;
}

TEST(NlDerivatives, CumulantPolynomialsMatchTheLogLikelihood) {
  const std::vector<Row> rows = readrows();
  ASSERT_EQ(rows.size(), 252u);
  for (const Row& r : rows) {
    const double want = -r.value;  // the s-th derivative of the cumulant term b
    // Laplace-6/8 and the standard errors of EM-Laplace (both kinds, trials or exposure).
    const veq2::RecWeights k = veq2::recweights(r.eta, r.kind, r.f);
    const double ks[] = {k.p, k.w, k.w3, k.w4, k.w5, k.w6, k.w7, k.w8, k.w9};
    near(ks[r.s - 1], want, r, "recweights");
    // The logistic kit of the Bernoulli engines (one trial).
    if (r.kind == 1 && r.f == 1.0) {
      const veq::LogitCumulants c = veq::logitcumulants(r.eta);
      const double cs[] = {c.mu, c.w, c.b3, c.b4, c.b5, c.b6, c.b7};
      if (r.s <= 7) near(cs[r.s - 1], want, r, "logitcumulants");
    }
    // The cumulants of the EM-Laplace E-step corrections, given the mean of the record.
    if (r.s == 3 || r.s == 4) {
      const double mu = r.kind == 1 ? 1.0 / (1.0 + std::exp(-r.eta)) : std::exp(r.eta);
      const double m = r.f * mu;
      if (r.kind == 2 || r.f == 1.0) {
        const double got = r.s == 3 ? veq2::kappa3(r.kind == 1, mu, m) : veq2::kappa4(r.kind == 1, mu, m);
        near(got, want, r, "kappa");
      }
    }
  }
}

}  // namespace
