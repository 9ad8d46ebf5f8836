// The log-likelihood and chi-square kernels of the crossed fits. The log-likelihood the engines
// assemble from their E-step (ln det of the priors, the sigma2 term, ln det of the absorbed
// system, Q) is the Gaussian log-likelihood of y under V = sigma2 I + Z G Z', taken here directly
// from V on a design of two rows by three columns small enough to check by hand; a unit's block
// enters the chi-square sums only when it is an acceptable covariance matrix of condition number
// at most q * 1e6.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/crossed/absorb.h"
#include "common/crossed/chisq.h"
#include "common/crossed/loglik.h"

namespace {

using Vec = std::vector<double>;

TEST(CrossedLogLik, EqualsTheDirectGaussianLogLikelihoodOfATinyCrossedDesign) {
  // Records (row, column, y); cell (1, 0) is empty, cell (0, 1) holds two records.
  const int row[] = {0, 0, 0, 0, 1, 1, 1};
  const int col[] = {0, 1, 1, 2, 1, 2, 2};
  const double y[] = {1.2, 0.4, 0.9, -0.3, 2.1, 1.5, 0.7};
  const int N = 7, R = 2, C = 3, u = R + C;
  const double gamma = 0.8, s2 = 0.6, taurow = 0.5, taucol = 0.3;
  Vec r(N), Z(static_cast<size_t>(N * u), 0.0);
  for (int i = 0; i < N; ++i) {
    r[i] = y[i] - gamma;
    Z[i + row[i] * N] = 1.0;
    Z[i + (R + col[i]) * N] = 1.0;
  }
  const auto g = [&](int k) { return k < R ? taurow : taucol; };
  // Directly: -1/2 (N ln 2pi + ln det V + r'V^-1 r).
  Vec V(static_cast<size_t>(N * N)), Vi(V.size());
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      double v = i == j ? s2 : 0.0;
      for (int k = 0; k < u; ++k) v += Z[i + k * N] * g(k) * Z[j + k * N];
      V[i + j * N] = v;
    }
  double ldV = 0.0;
  ASSERT_TRUE(veq::crossed::syminv(N, V.data(), Vi.data(), &ldV));
  double rVr = 0.0;
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) rVr += r[i] * Vi[i + j * N] * r[j];
  const double direct = -0.5 * (N * std::log(veq::crossed::kLogLikTwoPi) + ldV + rVr);
  // As the engines do: H = Z'Z + sigma2 G^-1, Q = r'r - r'Z H^-1 Z'r.
  Vec H(static_cast<size_t>(u * u)), Hi(H.size()), zr(u, 0.0);
  for (int b = 0; b < u; ++b) {
    for (int a = 0; a < u; ++a) {
      double v = a == b ? s2 / g(a) : 0.0;
      for (int i = 0; i < N; ++i) v += Z[i + a * N] * Z[i + b * N];
      H[a + b * u] = v;
    }
    for (int i = 0; i < N; ++i) zr[b] += Z[i + b * N] * r[i];
  }
  double ldH = 0.0;
  ASSERT_TRUE(veq::crossed::syminv(u, H.data(), Hi.data(), &ldH));
  double Q = 0.0;
  for (int i = 0; i < N; ++i) Q += r[i] * r[i];
  for (int b = 0; b < u; ++b)
    for (int a = 0; a < u; ++a) Q -= zr[a] * Hi[a + b * u] * zr[b];
  const double L = veq::crossed::crossedloglik(
      N, {R * std::log(taurow), veq::crossed::sigma2term(N, u, s2), C * std::log(taucol), ldH}, Q, s2);
  EXPECT_NEAR(L, direct, 1e-12 * std::fabs(direct));
}

TEST(CrossedChisq, AUnitCountsOnlyWithAnAcceptableWellConditionedBlock) {
  struct Case {
    const char* what;
    double a, b, c;  // the 2 x 2 block [a b; b c]
    bool usable;
  };
  const Case cases[] = {
      {"well conditioned", 2.0, 0.5, 1.0, true},
      {"condition number 1e6, below 2 * 1e6", 1.0, 0.0, 1e-6, true},
      {"condition number 1e7, above 2 * 1e6", 1.0, 0.0, 1e-7, false},
      {"a negative variance", -1.0, 0.0, 1.0, false},
      {"a correlation of 1", 1.0, 1.0, 1.0, false},
  };
  for (const Case& k : cases) {
    const double V[] = {k.a, k.b, k.b, k.c};
    EXPECT_EQ(veq::crossed::chisqusable(2, V), k.usable) << k.what;
  }
}

}  // namespace
