// The arithmetic of the cross-classified programs' tables: which distribution a fixed effect's
// p-value comes from, and the values that have no finite form (standard errors, t-ratios,
// correlations of a term without variance).
#include "common/report/crosstables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/stats/distrib.h"

namespace {

double normalapprox(double t) {
  const double a = std::fabs(t);
  return std::pow(1 + 0.196854 * a + 0.115194 * a * a + 0.000344 * a * a * a + 0.019527 * a * a * a * a, -4);
}

TEST(CrossTables, PValueOfAFixedEffect) {
  struct Case {
    int df, normalfrom;
    double t, want;
  };
  const Case cases[] = {
      {59, 60, 2.0, veq::tprob(59, 2.0)},     // below the switch: Student's t
      {60, 60, 2.0, normalapprox(2.0)},       // from the switch on: the normal approximation
      {100, 60, -2.5, normalapprox(2.5)},
      {100, 0, 2.0, veq::tprob(100, 2.0)},    // no switch: t at every df
      {100000, 0, 1.0, veq::tprob(100000, 1.0)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(veq::fixedp(c.df, c.t, c.normalfrom), c.want) << c.df << " " << c.normalfrom;
  EXPECT_NE(veq::fixedp(100, 2.0, 0), veq::fixedp(100, 2.0, 60));
}

TEST(CrossTables, ValuesWithoutAFiniteForm) {
  EXPECT_EQ(veq::fixedse(1.5, 0.0), 0.0);
  EXPECT_EQ(veq::fixedse(1.0, -0.25), 0.0);
  EXPECT_EQ(veq::fixedse(4.0, 0.25), 1.0);
  EXPECT_EQ(veq::fixedt(3.0, 0.0), 0.0);
  EXPECT_EQ(veq::fixedt(3.0, 1.5), 2.0);
  // Column-major 3 x 3 with a zero and a negative variance.
  const double M[9] = {4.0, 1.0, 0.5, 1.0, 0.0, 0.0, 0.5, 0.0, -1.0};
  EXPECT_EQ(veq::crosscorr(M, 3, 0, 0), 1.0);
  EXPECT_TRUE(std::isnan(veq::crosscorr(M, 3, 0, 1)));  // printed as "." (finitefmt)
  EXPECT_TRUE(std::isnan(veq::crosscorr(M, 3, 1, 1)));
  EXPECT_TRUE(std::isnan(veq::crosscorr(M, 3, 2, 0)));
}

}  // namespace
