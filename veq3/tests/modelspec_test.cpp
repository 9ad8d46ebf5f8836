#include "veq3/model/modelspec.h"

#include <gtest/gtest.h>

#include "common/run/runinit.h"
#include "veq3/model/runstate.h"

namespace {

TEST(Veq3ModelSpec, ReaderResetGivesEveryDefault) {
  veq3::resetrunstate();
  veq3::settings.numit = 7;
  veq3::settings.accel = 11;
  veq3::settings.nltype = 2;
  veq3::settings.fulloutput = 0;
  veq3::seen.seenresfil1 = 0;
  veq3::resetrunsettings();
  const auto& s = veq3::settings;
  EXPECT_EQ(s.numit, 0);
  EXPECT_EQ(s.accel, 5);
  EXPECT_EQ(s.fishertype, 2);
  EXPECT_EQ(s.resfiltype, 6);
  EXPECT_EQ(s.laplaceit, 50);
  EXPECT_EQ(s.fixtau2, 3);
  EXPECT_EQ(s.fixtau3, 3);
  EXPECT_DOUBLE_EQ(s.stopmicro, 1e-6);
  EXPECT_DOUBLE_EQ(s.stopmacro, 0.0001);
  EXPECT_EQ(s.itpolicy, 2);
  EXPECT_EQ(s.deviance, veq::missingval);
  EXPECT_EQ(s.nltype, 2);      // the driver's field survives the reader's reset
  EXPECT_EQ(s.fulloutput, 0);  // so does the run initialisation's
  EXPECT_EQ(veq3::seen.seenresfil1, 1);
  veq3::resetrunstate();
}

TEST(Veq3ModelSpec, SecondEquationSetHasItsOwnPositions) {
  // A multinomial run with 3 categories: two equation sets of P level-1 and Q level-2 slots.
  veq3::allocmodelarrays(/*n1=*/3, /*n2=*/2, /*n3=*/1, /*nsets=*/2);
  auto& m = veq3::model;
  EXPECT_EQ(m.P, 4);
  EXPECT_EQ(m.Q, 9);
  m.fixed1(1, 2) = 1;
  m.fixed2(1, 8) = 1;
  m.cand2(1, 3, 11) = 2;
  EXPECT_EQ(m.l1fixed[4 + 2], 1);
  EXPECT_EQ(m.l2fixed[9 + 8], 1);
  EXPECT_EQ(m.l2cand.back(), 2);
  EXPECT_EQ(m.pred3(1, 8, 1), veq3::kUnused);
  veq3::resetrunstate();
}

TEST(Veq3ModelSpec, OrdinalThresholdsWidenTheLevelOneSlots) {
  veq3::allocmodelarrays(2, 1, 1, 1, /*thresholds=*/9);  // 11 categories
  EXPECT_EQ(veq3::model.P, 12);
  EXPECT_EQ(veq3::model.l1sel.size(), 12u);
  veq3::resetrunstate();
}

}  // namespace
