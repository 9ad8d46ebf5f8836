// The shared covariance formulas of the repeated-measures programs against closed forms, and the
// halving, bounding and damping of a scoring step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/multivariate/covmodel.h"
#include "common/report/fitsummary.h"

namespace mv = veq::multivar;

namespace {

// Z of a linear growth model over T = 3 occasions (intercept, time 0 1 2), row after row.
const std::vector<double> kZ = {1, 0, 1, 1, 1, 2};

TEST(MultivarCov, DeltaIsZTauZtPlusTheStructure) {
  const int T = 3, r = 2;
  const std::vector<double> Tau = {2.0, 0.5, 0.5, 1.0};  // column-major
  struct Case {
    int structure;
    double sigma2, rho;
    std::vector<double> sigma2t;
  };
  const Case cases[] = {{veq::kHomogeneous, 1.5, 0.0, {}},
                        {veq::kHeterogeneous, 0.0, 0.0, {1.0, 2.0, 3.0}},
                        {veq::kAutoregressive, 1.5, 0.4, {}}};
  for (const Case& c : cases) {
    veq::Level1Params p;
    p.sigma2 = c.sigma2;
    p.rho = c.rho;
    p.sigma2t = c.sigma2t.empty() ? nullptr : c.sigma2t.data();
    std::vector<double> D(9);
    mv::occasioncov(c.structure, T, r, kZ.data(), Tau.data(), p, D.data());
    for (int t = 0; t < T; ++t)
      for (int u = 0; u < T; ++u) {
        // z_t' Tau z_u with z_t = (1, t): 2 + 0.5 (t + u) + t u.
        double want = 2.0 + 0.5 * (t + u) + t * u;
        if (c.structure == veq::kHomogeneous && t == u) want += c.sigma2;
        if (c.structure == veq::kHeterogeneous && t == u) want += c.sigma2t[static_cast<size_t>(t)];
        if (c.structure == veq::kAutoregressive) want += c.sigma2 * std::pow(c.rho, std::abs(t - u));
        EXPECT_NEAR(D[static_cast<size_t>(t + u * T)], want, 1e-12) << c.structure << " " << t << "," << u;
      }
  }
}

TEST(MultivarCov, TauColumnIsTheDerivativeOfDelta) {
  const int T = 3, r = 2, K = 3;
  std::vector<double> B(static_cast<size_t>(T * T * K), 0.0);
  mv::taucolumn(T, r, kZ.data(), 0, 0, B.data(), K, 0);
  mv::taucolumn(T, r, kZ.data(), 1, 0, B.data(), K, 1);
  for (int t = 0; t < T; ++t)
    for (int u = 0; u < T; ++u) {
      EXPECT_EQ(B[static_cast<size_t>((t * T + u) * K + 0)], 1.0);
      EXPECT_EQ(B[static_cast<size_t>((t * T + u) * K + 1)], static_cast<double>(t + u));
      EXPECT_EQ(B[static_cast<size_t>((t * T + u) * K + 2)], 0.0);
    }
}

TEST(MultivarCov, ExactResidualVectorsGiveTheirCoefficientsAndNoError) {
  const int T = 3, r = 2;
  std::vector<double> ZtZ(4), inv(4), P(6);
  mv::zcrossproduct(T, r, kZ.data(), ZtZ.data());
  EXPECT_EQ(ZtZ, (std::vector<double>{3, 3, 3, 5}));
  // (Z'Z)^-1 = [5 -3; -3 3] / 6.
  inv = {5.0 / 6, -0.5, -0.5, 0.5};
  mv::zprojector(T, r, kZ.data(), inv.data(), P.data());
  const std::vector<double> v = {1.0, 3.0, 5.0};  // 1 + 2 t
  std::vector<double> b(2), Tau(4, 0.0);
  double ss = 0.0;
  mv::addzfit(T, r, kZ.data(), P.data(), v.data(), b.data(), Tau.data(), ss);
  EXPECT_NEAR(b[0], 1.0, 1e-12);
  EXPECT_NEAR(b[1], 2.0, 1e-12);
  EXPECT_NEAR(Tau[1], 2.0, 1e-12);
  EXPECT_NEAR(ss, 0.0, 1e-12);
}

TEST(MultivarCov, LevelOneStartAndCounts) {
  std::vector<double> s2t, alpha;
  double rho = 0.7;
  mv::level1start(veq::kLogLinear, 4, 2, 2.0, s2t, alpha, rho);
  EXPECT_EQ(s2t, std::vector<double>(4, 2.0));
  EXPECT_EQ(alpha, (std::vector<double>{std::log(2.0), 0.0, 0.0}));
  mv::level1start(veq::kAutoregressive, 4, 0, 2.0, s2t, alpha, rho);
  EXPECT_EQ(rho, 0.0);
  EXPECT_EQ(mv::nlevel1params(veq::kHomogeneous, 5, 2), 1);
  EXPECT_EQ(mv::nlevel1params(veq::kHeterogeneous, 5, 2), 5);
  EXPECT_EQ(mv::nlevel1params(veq::kLogLinear, 5, 2), 3);
  EXPECT_EQ(mv::nlevel1params(veq::kAutoregressive, 5, 2), 2);
  const std::vector<double> a = {0.5, 1.0, -1.0}, cov = {1, 2, 3, 4};  // two occasions, nC = 2
  EXPECT_DOUBLE_EQ(mv::loglinexponent(a.data(), 2, cov.data(), 1), 0.5 + 3.0 - 4.0);
}

// The halving: a try that asks for halving gets its part of the step halved and the parameters
// restored before the next; an accepted or kept try ends at once; giving up or running out of
// tries restores the parameters and gives 0.
TEST(MultivarCov, HalvedStep) {
  struct Case {
    const char* what;
    std::vector<mv::StepTry> tries;
    int result, restores;
    std::vector<double> step;
  };
  using S = mv::StepTry;
  const Case cases[] = {
      {"accepted at once", {{S::kAccept, 0, 0, 1}}, 1, 0, {4, 4}},
      {"accepted after halving the first part", {{S::kHalve, 0, 1, 0}, {S::kAccept, 0, 0, 1}}, 1, 1, {2, 4}},
      {"kept without a restore", {{S::kHalve, 0, 2, 0}, {S::kKeep, 0, 0, 2}}, 2, 1, {2, 2}},
      {"given up", {{S::kGiveUp, 0, 0, 0}}, 0, 1, {4, 4}},
      {"out of tries", {{S::kHalve, 0, 2, 0}, {S::kHalve, 1, 2, 0}, {S::kHalve, 0, 2, 0}}, 0, 3, {1, 0.5}},
  };
  for (const Case& c : cases) {
    std::vector<double> step = {4, 4};
    int restores = 0;
    size_t next = 0;
    const int got = mv::halvedstep(3, step, [&] { ++restores; }, [&](int tries) {
      EXPECT_EQ(static_cast<size_t>(tries), next) << c.what;
      return c.tries[next++];
    });
    EXPECT_EQ(got, c.result) << c.what;
    EXPECT_EQ(restores, c.restores) << c.what;
    EXPECT_EQ(step, c.step) << c.what;
  }
}

}  // namespace

namespace {

// A bounded step against its closed form: a quadratic with information I and score s, theta the
// current point. A component whose Newton step crosses its bound moves 9/10 of the way to it, the
// others take the Newton step of the quadratic given that move.
TEST(MultivarCov, BoundedStepHoldsACrossingComponentAndStepsTheOthersGivenIt) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> I = {2.0, 1.0, 1.0, 3.0};  // symmetric, column-major
  const std::vector<double> s = {-4.0, 1.0};
  const std::vector<double> theta = {0.5, 2.0};
  struct Case {
    const char* what;
    std::vector<double> lower, upper;
    std::vector<double> want;
    std::vector<char> blocked;
  };
  // The Newton step I^-1 s = (-2.6, 1.2): theta + step = (-2.1, 3.2).
  const Case cases[] = {
      {"no bound crossed", {-inf, -inf}, {inf, inf}, {-2.6, 1.2}, {0, 0}},
      // The first held at 0.05; the second then solves 3 d2 = 1 - 1 * (-0.45).
      {"the variance held towards 0", {0.0, -inf}, {inf, inf}, {-0.45, 1.45 / 3.0}, {1, 0}},
      // The second held at 2.9: 2 d1 = -4 - 1 * 0.81.
      {"the other held below its upper bound", {-inf, -inf}, {inf, 2.9}, {-4.81 / 2.0, 0.81}, {0, 1}},
      {"both held", {0.0, -inf}, {inf, 2.1}, {-0.45, 0.09}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> step = {-2.6, 1.2};
    std::vector<char> blocked;
    ASSERT_TRUE(mv::boundedstep(2, I.data(), s.data(), theta.data(), c.lower.data(), c.upper.data(), step, &blocked));
    EXPECT_NEAR(step[0], c.want[0], 1e-12);
    EXPECT_NEAR(step[1], c.want[1], 1e-12);
    EXPECT_EQ(blocked, c.blocked);
  }
}

TEST(MultivarCov, DampedStepShortensTheStepTowardsTheScaledScore) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> I = {2.0, 1.0, 1.0, 3.0}, s = {-4.0, 1.0}, theta = {0.5, 2.0};
  const std::vector<double> lower = {-inf, -inf}, upper = {inf, inf};
  std::vector<double> step;
  // mu 0: the Newton step.
  ASSERT_TRUE(mv::dampedstep(2, I.data(), s.data(), 0.0, theta.data(), lower.data(), upper.data(), step));
  EXPECT_NEAR(step[0], -2.6, 1e-12);
  EXPECT_NEAR(step[1], 1.2, 1e-12);
  // (I + mu diag I)^-1 s with mu = 1: [[4, 1], [1, 6]]^-1 (-4, 1) = (-25, 8) / 23.
  ASSERT_TRUE(mv::dampedstep(2, I.data(), s.data(), 1.0, theta.data(), lower.data(), upper.data(), step));
  EXPECT_NEAR(step[0], -25.0 / 23.0, 1e-12);
  EXPECT_NEAR(step[1], 8.0 / 23.0, 1e-12);
  // A large mu: the score scaled by the information's diagonal, divided by mu.
  ASSERT_TRUE(mv::dampedstep(2, I.data(), s.data(), 1e6, theta.data(), lower.data(), upper.data(), step));
  EXPECT_NEAR(step[0] * 1e6, -2.0, 1e-5);
  EXPECT_NEAR(step[1] * 1e6, 1.0 / 3.0, 1e-5);
  // A singular information has no damped step at mu 0.
  const std::vector<double> Z = {1.0, 1.0, 1.0, 1.0};
  EXPECT_FALSE(mv::dampedstep(2, Z.data(), s.data(), 0.0, theta.data(), lower.data(), upper.data(), step));
}

}  // namespace
