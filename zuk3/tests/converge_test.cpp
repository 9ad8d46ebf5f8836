// The extrapolation of the variance components (its refusals, the bounds of the mean ratio, the
// diagonal-only matrices, the count of ratios) and the convergence test of the macro iterations.
#include <gtest/gtest.h>

#include <vector>

#include "zuk3/estimation/converge.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace {

using namespace zuk3;

// 1x1 Tau, 2x2 Delta1, 1x1 Delta2 after iteration n, with the iterates n-1 and n-2 chosen so
// that every element's ratio of changes is r (each element changed by 1, then by r).
struct Iterates {
  std::vector<double> t2{1}, t1{2}, d12{1, 0.5, 0.5, 1}, d11{2, 1.5, 1.5, 2}, s2{3}, s1{4};
  explicit Iterates(double r) {
    resetestimation();
    options = RunOptions{};
    sizes.qrow = 1;
    sizes.qcol = 2;
    sizes.qclus = 1;
    est.Tau = {t1[0] + r};
    est.Delta1 = {d11[0] + r, d11[1] + r, d11[2] + r, d11[3] + r};
    est.Delta2 = {s1[0] + r};
  }
  int step(double* ratio) { return accelstep(ratio, t1.data(), t2.data(), d11.data(), d12.data(), s1.data(), s2.data()); }
};

TEST(AccelStep, ExtrapolatesEveryElementWithTheMeanRatio) {
  Iterates it(0.5);
  double ratio = 0.0;  // Sigma2 fixed
  ASSERT_EQ(it.step(&ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 0.5);
  // p + (x - p) / (1 - r) = p + 0.5 / 0.5
  EXPECT_DOUBLE_EQ(est.Tau[0], 3.0);
  EXPECT_EQ(est.Delta1, (std::vector<double>{3.0, 2.5, 2.5, 3.0}));
  EXPECT_DOUBLE_EQ(est.Delta2[0], 5.0);
}

TEST(AccelStep, MeanRatioCountsSigma2OnlyWhenNotZero) {
  // Five matrix ratios of 0.5 and a Sigma2 ratio of 0.8: (2.5 + 0.8) / 6.
  Iterates it(0.5);
  double ratio = 0.8;
  ASSERT_EQ(it.step(&ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 3.3 / 6);
  // Diagonal-only matrices and a fixed Sigma2: m = 1 + 2 + 1; the off-diagonal ratio (here 5) is
  // not formed and the off-diagonal element stays.
  Iterates d(0.5);
  est.Delta1[1] = est.Delta1[2] = d.d11[1] + 5.0;
  options.diagonalizetau = options.diagonalizedelta1 = options.diagonalizedelta2 = 1;
  ratio = 0.0;
  ASSERT_EQ(d.step(&ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 0.5);
  EXPECT_DOUBLE_EQ(est.Delta1[1], d.d11[1] + 5.0);
}

TEST(AccelStep, RefusalsLeaveTheMatricesUnchanged) {
  struct Case {
    double r;
    int result;
  };
  // The upper bound is included, the lower one not; a ratio above 1 is refused.
  for (const Case c : {Case{0.975, 1}, Case{0.01, 0}, Case{0.005, 0}, Case{1.2, 0}, Case{-0.5, 0}}) {
    Iterates it(c.r);
    const std::vector<double> before = est.Delta1;
    double ratio = 0.0;
    EXPECT_EQ(it.step(&ratio), c.result) << c.r;
    EXPECT_NEAR(ratio, c.r, 1e-12);
    if (!c.result) EXPECT_EQ(est.Delta1, before) << c.r;
  }
  // An element equal in the two preceding iterations refuses the whole step, ratio untouched.
  Iterates it(0.5);
  it.d11[1] = it.d12[1] = it.d11[2] = it.d12[2] = 0.7;
  double ratio = 0.3;
  EXPECT_EQ(it.step(&ratio), 0);
  EXPECT_EQ(ratio, 0.3);
  EXPECT_DOUBLE_EQ(est.Tau[0], 2.5);
}

TEST(CheckConverge, RelativeChangesAgainstTheSavedEstimates) {
  resetestimation();
  options = RunOptions{};
  sizes.qrow = sizes.qcol = sizes.qclus = 1;
  est.SaveGammas = {2.0, 0.0};
  est.SaveTau = {1.0};
  est.SaveDelta1 = {0.5};
  est.SaveDelta2 = {0.25};
  est.Gammas = {2.0 * (1 + 5e-5), 7.0};  // a saved 0 never blocks
  est.Tau = {1.0};
  est.Delta1 = {0.5};
  est.Delta2 = {0.25};
  EXPECT_EQ(checkconverge(), 1);
  est.Delta2 = {0.25 * (1 + 2e-4)};
  EXPECT_EQ(checkconverge(), 0);
  // Changes below 1e-8 count as 1e-8.
  est.Delta2 = {0.25};
  est.Gammas[0] = 2.0;
  options.stopmacro = 1e-8;
  EXPECT_EQ(checkconverge(), 1);
  options.stopmacro = 1e-9;
  EXPECT_EQ(checkconverge(), 0);
}

}  // namespace
