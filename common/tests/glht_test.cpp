// Wald tests of linear hypotheses about the fixed effects against R (lmer vcov() and the CR0
// sandwich of the same fit), and the closed form of a single contrast.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/stats/glht.h"
#include "common/tests/refdata.h"

namespace {

TEST(GlhtTest, ChiSquaresEqualRWaldStatistics) {
  veqtest::RefData ref("common/veq3_glht_ref.txt");
  const auto& g = ref["gamma"];
  int n = g.rows;
  for (const char* vname : {"V", "Vrobust"}) {
    const auto& V = ref[vname];
    const auto& want = ref[std::string(vname) == "V" ? "chi2" : "chi2robust"];
    for (int h = 0; h < 4; ++h) {
      const auto& C = ref["C" + std::to_string(h + 1)];
      veq::GlhtTest r = veq::glhttest(n, g.v.data(), V.v.data(), n, C.v.data(), C.cols);
      ASSERT_EQ(r.ok, 1) << vname << " hypothesis " << h + 1;
      EXPECT_NEAR(r.chi2, want.v[h], 1e-9 * want.v[h]) << vname << " hypothesis " << h + 1;
      EXPECT_EQ(r.df, C.cols);
    }
  }
  // The p-value of the moderate statistic (2.39 on 2 df) is close to R's exact tail.
  const auto& C4 = ref["C4"];
  veq::GlhtTest r = veq::glhttest(n, ref["gamma"].v.data(), ref["V"].v.data(), n, C4.v.data(), 2);
  ASSERT_EQ(r.pknown, 1);
  EXPECT_NEAR(r.p, ref["pchisq"].v[3], 0.01);
}

TEST(GlhtTest, SingleContrastIsSquaredEstimateOverVariance) {
  std::vector<double> g = {1.0, -0.5, 2.0};
  std::vector<double> V = {0.2, 0.01, 0.0, 0.01, 0.3, 0.02, 0.0, 0.02, 0.5};
  std::vector<double> C = {0.0, 1.0, 1.0};  // gamma1 + gamma2
  veq::GlhtTest r = veq::glhttest(3, g.data(), V.data(), 3, C.data(), 1);
  ASSERT_EQ(r.ok, 1);
  double var = 0.3 + 0.5 + 2 * 0.02;
  EXPECT_DOUBLE_EQ(r.est[0], 1.5);
  EXPECT_NEAR(r.se[0], std::sqrt(var), 1e-14);
  EXPECT_NEAR(r.chi2, 1.5 * 1.5 / var, 1e-12);
  EXPECT_EQ(r.pknown, 1);
  // Below its degrees of freedom the statistic gets no p-value.
  std::vector<double> small = {0.0, 0.1, 0.0};
  veq::GlhtTest s = veq::glhttest(3, g.data(), V.data(), 3, small.data(), 1);
  ASSERT_EQ(s.ok, 1);
  EXPECT_LT(s.chi2, 1.0);
  EXPECT_EQ(s.pknown, 0);
}

TEST(GlhtTest, DependentContrastsAreRejected) {
  std::vector<double> g = {1.0, 2.0};
  std::vector<double> V = {0.2, 0.0, 0.0, 0.3};
  std::vector<double> twice = {0.0, 1.0, 0.0, 1.0};
  EXPECT_EQ(veq::glhttest(2, g.data(), V.data(), 2, twice.data(), 2).ok, 0);
  std::vector<double> zero = {0.0, 0.0};
  EXPECT_EQ(veq::glhttest(2, g.data(), V.data(), 2, zero.data(), 1).ok, 0);
}

// Weights so large that C'VC overflows leave no statistic: never a chi-square of 0 or nan. A
// smaller multiple of a contrast tests the same hypothesis with the same statistic.
TEST(GlhtTest, OverflowingWeightsGiveNoStatistic) {
  std::vector<double> g = {1.0, 2.0};
  std::vector<double> V = {0.2, 0.05, 0.05, 0.3};
  const veq::GlhtTest one = veq::glhttest(2, g.data(), V.data(), 2, std::vector<double>{1.0, -1.0}.data(), 1);
  ASSERT_EQ(one.ok, 1);
  const veq::GlhtTest big = veq::glhttest(2, g.data(), V.data(), 2, std::vector<double>{1e150, -1e150}.data(), 1);
  ASSERT_EQ(big.ok, 1);
  EXPECT_NEAR(big.chi2, one.chi2, 1e-12 * one.chi2);
  for (const std::vector<double>& C : {std::vector<double>{1e308, 0.0}, std::vector<double>{1e308, -1e308},
                                       std::vector<double>{1e200, 1.0, 0.0, 1.0}}) {
    const veq::GlhtTest r = veq::glhttest(2, g.data(), V.data(), 2, C.data(), static_cast<int>(C.size() / 2));
    EXPECT_EQ(r.ok, 0) << C[0] << " chi2 " << r.chi2;
  }
}

}  // namespace
