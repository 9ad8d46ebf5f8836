// Adaptive node placement and the record checks of the PQL working data.
#include <gtest/gtest.h>

#include <cmath>

#include "common/run/fatal.h"
#include "common/nonlinear/agqplace.h"
#include "common/nonlinear/agqsums.h"
#include "common/nonlinear/pqlwork.h"

namespace {

// 2V = [1 0.2; 0.2 0.6]: L = [1 0; 0.2 sqrt(0.56)], ln|L| = ln(0.56)/2 added to the caller's
// constant; a node vector z lands on centre + L z.
TEST(AgqPlacement, ScalesByTheFactorOfTwiceTheDispersion) {
  const double V[4] = {0.5, 0.1, 0.1, 0.3};
  double L[4];
  double lnkappa = 1.5;
  ASSERT_EQ(veq::agqscale(2, V, L, &lnkappa), 1);
  EXPECT_DOUBLE_EQ(L[0], 1.0);
  EXPECT_DOUBLE_EQ(L[1], 0.2);
  EXPECT_EQ(L[2], 0.0);
  EXPECT_DOUBLE_EQ(L[3], std::sqrt(0.56));
  EXPECT_NEAR(lnkappa, 1.5 + 0.5 * std::log(0.56), 1e-15);
  const double centre[2] = {0.3, -1.0}, z[2] = {1.0, -1.0};
  double u[2];
  veq::agqplace(2, centre, L, z, u);
  EXPECT_DOUBLE_EQ(u[0], 1.3);
  EXPECT_DOUBLE_EQ(u[1], -1.0 + 0.2 - std::sqrt(0.56));
  const double S[4] = {0.5, 0.5, 0.5, 0.5};  // 2V singular
  EXPECT_EQ(veq::agqscale(2, S, L, &lnkappa), 0);
}

// Points whose weights e^a all underflow (a near -800) still sum: relative to the largest a the
// sum is e^0 + e^-10 + e^-15, whatever order the points come in.
TEST(AgqPlacement, SumsKeptRelativeToTheLargestPoint) {
  const double orders[3][3] = {{-800.0, -790.0, -805.0}, {-790.0, -805.0, -800.0}, {-805.0, -800.0, -790.0}};
  for (const auto& a : orders) {
    veq::ScaledSums sums;
    sums.reset(2);
    for (double ai : a) {
      const double v = sums.factor(ai);
      sums.s[0] += v;
      sums.s[1] += v * ai;
    }
    EXPECT_EQ(sums.amax, -790.0);
    const double S = 1.0 + std::exp(-10.0) + std::exp(-15.0);
    EXPECT_NEAR(sums.s[0], S, 1e-14);
    EXPECT_NEAR(sums.s[1], -790.0 - 800.0 * std::exp(-10.0) - 805.0 * std::exp(-15.0), 1e-10);
  }
}

veq::OutcomeFamily family(bool bern) {
  veq::OutcomeFamily f;
  f.kind = bern ? veq::FamilyKind::binomial : veq::FamilyKind::poissonexposure;
  f.clamps.program = "VEQ2";
  return f;
}

int exitcode(void (*f)(const veq::OutcomeFamily&, double, double), bool bern, double y, double n) {
  try {
    f(family(bern), y, n);
  } catch (const veq::FatalExit& e) {
    return e.code;
  }
  return 0;
}

TEST(PqlRecordChecks, TrialsAndExposure) {
  struct Case {
    bool bern;
    double y, n;
    int code;
  };
  const Case cases[] = {
      {true, 3.0, 5.0, 0},   {true, 5.0, 5.0, 0},     {true, 6.0, 5.0, 100}, {true, -1.0, 5.0, 100},
      {true, 0.0, 0.0, 100}, {false, 9.0, 2.0, 0},    {false, 0.0, 0.5, 0},  {false, 1.0, -2.0, 100},
      {false, -0.5, 1.0, 100},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(exitcode(veq::pqlcountcheck, c.bern, c.y, c.n), c.code) << c.bern << " " << c.y << " " << c.n;
    testing::internal::GetCapturedStdout();
  }
  veq::OutcomeFamily bern, count;
  bern.kind = veq::FamilyKind::bernoulli;
  count.kind = veq::FamilyKind::poisson;
  EXPECT_TRUE(veq::pqloutcomeok(bern, 0.0));
  EXPECT_TRUE(veq::pqloutcomeok(bern, 1.0));
  EXPECT_FALSE(veq::pqloutcomeok(bern, 1.5));
  EXPECT_FALSE(veq::pqloutcomeok(bern, -0.1));
  EXPECT_TRUE(veq::pqloutcomeok(count, 7.0));
  EXPECT_FALSE(veq::pqloutcomeok(count, -1.0));
}

// A Bernoulli linear predictor past the bound is put back on -2 or 2 in the first seven macro
// iterations and ends the run after them.
TEST(PqlRecordChecks, LinearPredictorBound) {
  struct Case {
    double eta;
    int iter;
    double out;  // NAN: the run ends
  };
  const Case cases[] = {
      {50.0, 9, 50.0}, {-50.0, 9, -50.0}, {50.5, 7, 2.0}, {-73.0, 1, -2.0}, {51.0, 8, NAN}, {-51.0, 8, NAN},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    if (std::isnan(c.out)) {
      EXPECT_THROW(veq::pqlboundeta(family(true), c.eta, c.iter), veq::FatalExit) << c.eta;
    } else {
      EXPECT_EQ(veq::pqlboundeta(family(true), c.eta, c.iter), c.out) << c.eta;
    }
    const std::string text = testing::internal::GetCapturedStdout();
    if (std::isnan(c.out)) {
      EXPECT_EQ(text, "VEQ2 cannot estimate the model you have specified.\n");
    }
  }
}

}  // namespace
