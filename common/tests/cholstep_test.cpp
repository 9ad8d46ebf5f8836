// The steps in the Cholesky factors of the variance components, on a concave quadratic
// log-likelihood of theta (a 2 x 2 covariance block, then one plain parameter) whose maximum has
// no positive definite T: the step is the Newton step of the log-likelihood as a function of the
// factor (checked against finite differences), and repeated steps, halved while they lower the
// likelihood, reach the maximum on the boundary of the covariance matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "common/em/cholstep.h"

namespace {

using veq::em::CovBlock;

const std::vector<CovBlock> kBlocks = {{2, 0}};
// theta = (T00, T10, T11, s); the unconstrained maximum has T11 < T10^2 / T00.
const std::vector<double> kTop = {1.0, 0.6, 0.2, 3.0};
const double kInfo[16] = {4.0, 1.0, 0.5, 0.2, 1.0, 6.0, 1.0, 0.1, 0.5, 1.0, 5.0, 0.3, 0.2, 0.1, 0.3, 2.0};

double loglik(const std::vector<double>& th) {
  double l = 0.0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) l -= 0.5 * (th[a] - kTop[a]) * kInfo[a + 4 * b] * (th[b] - kTop[b]);
  return l;
}

std::vector<double> score(const std::vector<double>& th) {
  std::vector<double> s(4, 0.0);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) s[a] += kInfo[a + 4 * b] * (kTop[b] - th[b]);
  return s;
}

// The log-likelihood at the factors lambda (the lower triangle of L row by row, then s).
double atfactors(const std::vector<double>& lam) {
  std::vector<double> zero(4, 0.0), th;
  veq::em::fromfactors(kBlocks, lam, zero, 0.0, th);
  return loglik(th);
}

TEST(FactorStep, IsTheNewtonStepInTheFactors) {
  const std::vector<double> theta = {2.0, 0.5, 1.0, 1.0};
  std::vector<double> lam, step;
  ASSERT_TRUE(veq::em::tofactors(kBlocks, theta, lam));
  std::vector<double> info(kInfo, kInfo + 16);
  double gain = 0.0;
  ASSERT_TRUE(veq::em::factorstep(kBlocks, lam, score(theta), info, step, &gain));
  // Gradient and Hessian of the log-likelihood in the factors by central differences.
  const double h = 1e-4;
  std::vector<double> g(4), H(16);
  for (int a = 0; a < 4; ++a) {
    std::vector<double> p = lam, m = lam;
    p[a] += h;
    m[a] -= h;
    g[a] = (atfactors(p) - atfactors(m)) / (2 * h);
    for (int b = 0; b < 4; ++b) {
      std::vector<double> pp = lam, pm = lam, mp = lam, mm = lam;
      pp[a] += h, pp[b] += h, pm[a] += h, pm[b] -= h, mp[a] -= h, mp[b] += h, mm[a] -= h, mm[b] -= h;
      H[a + 4 * b] = (atfactors(pp) - atfactors(pm) - atfactors(mp) + atfactors(mm)) / (4 * h * h);
    }
  }
  // step solves -H step = g.
  for (int a = 0; a < 4; ++a) {
    double r = g[a];
    for (int b = 0; b < 4; ++b) r += H[a + 4 * b] * step[b];
    EXPECT_NEAR(r, 0.0, 1e-5) << a;
  }
  double want = 0.0;
  for (int a = 0; a < 4; ++a) want += 0.5 * g[a] * step[a];
  EXPECT_NEAR(gain, want, 1e-6);
}

TEST(FactorStep, HalvedStepsReachAMaximumOnTheBoundary) {
  std::vector<double> theta = {2.0, 0.5, 1.0, 1.0}, lam, step, next;
  std::vector<double> info(kInfo, kInfo + 16);
  double gain = 1.0;
  for (int it = 0; it < 60 && gain > 1e-12; ++it) {
    ASSERT_TRUE(veq::em::tofactors(kBlocks, theta, lam));
    ASSERT_TRUE(veq::em::factorstep(kBlocks, lam, score(theta), info, step, &gain));
    for (int k = 0; k <= 30; ++k) {
      veq::em::fromfactors(kBlocks, lam, step, std::ldexp(1.0, -k), next);
      if (loglik(next) >= loglik(theta)) break;
    }
    theta = next;
  }
  // On the boundary: T singular up to the floor of the factor's diagonal.
  const double det = theta[0] * theta[2] - theta[1] * theta[1];
  EXPECT_LT(det, 1e-6 * theta[0] * theta[2]);
  // No admissible direction gains: the maximum over T = l l' (l = (a, b)) by a fine search.
  double best = -1e300;
  for (double a = 0.5; a <= 1.5; a += 0.002)
    for (double b = -0.2; b <= 1.2; b += 0.002) {
      std::vector<double> th = {a * a, a * b, b * b, 0.0};
      // The plain parameter at its best given the block.
      double num = 0.0;
      for (int c = 0; c < 3; ++c) num += kInfo[3 + 4 * c] * (th[c] - kTop[c]);
      th[3] = kTop[3] - num / kInfo[15];
      best = std::max(best, loglik(th));
    }
  EXPECT_GE(loglik(theta), best - 1e-6);
  EXPECT_LE(loglik(theta), best + 1e-3);
}

// With the score alone, the information comes from differences of the score along the factors:
// on this quadratic log-likelihood the step is the one of the exact information, also where
// points on one side of a factor cannot be evaluated; a factor with neither side is refused.
TEST(FactorStep, FromScoresIsTheStepOfTheInformation) {
  const std::vector<double> theta = {2.0, 0.5, 1.0, 1.0}, sizes = {1.4, 1.4, 1.4, 1.0};
  std::vector<double> lam, want, got;
  ASSERT_TRUE(veq::em::tofactors(kBlocks, theta, lam));
  std::vector<double> info(kInfo, kInfo + 16);
  double wantgain = 0.0, gotgain = 0.0;
  ASSERT_TRUE(veq::em::factorstep(kBlocks, lam, score(theta), info, want, &wantgain));
  struct Case {
    const char* what;
    std::function<bool(const std::vector<double>&)> refuse;  // the points that cannot be evaluated
    bool steps;
  };
  const Case cases[] = {
      {"every point", [](const std::vector<double>&) { return false; }, true},
      {"one side of T00", [&](const std::vector<double>& th) { return th[0] > theta[0] + 1e-9; }, true},
      {"one side of s", [&](const std::vector<double>& th) { return th[3] < theta[3]; }, true},
      {"both sides of s", [&](const std::vector<double>& th) { return th[3] != theta[3]; }, false},
  };
  for (const Case& c : cases) {
    const veq::em::ScoreAt at = [&](const std::vector<double>& th, std::vector<double>& sc) {
      if (c.refuse(th)) return false;
      sc = score(th);
      return true;
    };
    ASSERT_EQ(veq::em::factorstepfromscores(kBlocks, lam, score(theta), sizes, at, got, &gotgain), c.steps) << c.what;
    if (!c.steps) continue;
    // A one-sided difference of the factors' quadratic theta is off by the step's size.
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(got[a], want[a], 1e-2 * std::fabs(want[a]) + 1e-6) << c.what << " " << a;
    EXPECT_NEAR(gotgain, wantgain, 1e-2 * wantgain) << c.what;
  }
}

TEST(FactorStep, RefusesABlockThatIsNotPositiveDefinite) {
  std::vector<double> lam;
  EXPECT_FALSE(veq::em::tofactors(kBlocks, {1.0, 2.0, 1.0, 0.0}, lam));
}

// The reach of a step: 1 while no element of a factor moves by more than the largest element of
// its block, else the fraction at which the largest move equals it (the other parameters do not
// count); the floor given to fromfactors keeps each diagonal of the factor at that fraction of
// its largest element.
TEST(FactorStep, ReachAndFloorOfAStep) {
  const std::vector<double> lam = {2.0, 1.0, 0.5, 7.0};
  struct Case {
    std::vector<double> step;
    double reach;
  };
  for (const Case& c : {Case{{1.0, -2.0, 0.1, 100.0}, 1.0}, Case{{0.0, -8.0, 1.0, 0.0}, 0.25},
                        Case{{0.0, 0.0, 40.0, 0.0}, 0.05}})
    EXPECT_DOUBLE_EQ(veq::em::factorreach(kBlocks, lam, c.step), c.reach);
  std::vector<double> theta;
  veq::em::fromfactors(kBlocks, lam, {0.0, 0.0, -0.5, 0.0}, 1.0, theta, 1e-3);
  // L = [[2, 0], [1, 0.002]]: T11 = 1 + 0.002^2.
  EXPECT_DOUBLE_EQ(theta[2], 1.0 + 4e-6);
  EXPECT_DOUBLE_EQ(theta[3], 7.0);
}

}  // namespace
