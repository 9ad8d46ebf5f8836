// Degrees of freedom of the gamma tests and the level-2 design of a unit.
#include <gtest/gtest.h>

#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/model/mdmstate.h"

namespace {

using namespace veq2;

// Coefficient 0: random, level-2 terms (intercept, W1, W2); coefficient 1: fixed, (intercept).
void twocoefs(long N, long J) {
  resetmodelspec();
  resetmdmstate();
  resetestimstate();
  counts.n2 = 2;
  counts.N = N;
  mc.n1p = 3;
  mc.n2p = 3;
  mc.ncoef = 2;
  mia.fixedcoef = {0, 1, 0};
  mia.nl2terms = {3, 1, 0};
  mia.l2map = {0, 1, 2, 0, -99, -99, -99, -99, -99};
  est.F = 4;
  est.f = 1;
  est.J = J;
  est.N = N;
}

TEST(GammaMap, DegreesOfFreedomByCoefficientKind) {
  twocoefs(400, 50);
  int df[8];
  gammamap(df, 2);
  EXPECT_EQ(df[0], 47);
  EXPECT_EQ(df[1], 47);
  EXPECT_EQ(df[2], 47);
  EXPECT_EQ(df[3], 400 - 50 - 1);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(df[i], 0);
}

TEST(GammaMap, FixedOnlyCoefficientWithoutLevel1DegreesOfFreedomIsFlagged) {
  twocoefs(50, 50);  // N - f J - c_fix = -1
  int df[8];
  gammamap(df, 2);
  EXPECT_EQ(df[3], 50 - 1);
  EXPECT_EQ(df[7], 1);
}

TEST(GammaMap, ConstrainedAwayTermsAddToTheRemainingGammas) {
  twocoefs(400, 50);
  est.F = 3;
  cons.ndropped = 1;
  cons.constraincode = {0, 1, -1, 0};  // gamma 2 joins gamma 1 and is removed
  int df[6];
  gammamap(df, 2);
  EXPECT_EQ(df[0], 48);
  EXPECT_EQ(df[1], 48);
  EXPECT_EQ(df[2], 349);
}

TEST(DesignRow, LevelTwoValuesAndConstraintMatrix) {
  twocoefs(400, 2);
  l2.l2data = {1.5, -2.0, 3.0, 4.0};  // unit 0: W1 1.5, W2 -2; unit 1: 3, 4
  double out[2 * 4], full[8];
  designrow(4, 2, 1, full, out);
  // Column 0 (coefficient 0): gammas 0..2 = 1, W1, W2; column 1: gamma 3 = 1.
  EXPECT_EQ(std::vector<double>(out, out + 8), (std::vector<double>{1, 3, 4, 0, 0, 0, 0, 1}));
  // Constraint: gamma 2 equal to gamma 1, F = 3: out = C (3 x 4) times the full design.
  cons.ndropped = 1;
  cons.constraintmat.assign(16, 0.0);
  double C[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // columns of length 4 (F + D)
  std::copy(C, C + 16, cons.constraintmat.begin());
  double out3[6];
  designrow(3, 2, 1, full, out3);
  EXPECT_EQ(std::vector<double>(out3, out3 + 6), (std::vector<double>{1, 7, 0, 0, 0, 1}));
}

}  // namespace
