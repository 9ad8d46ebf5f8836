// The spatial weight matrix and its eigenvalue check.
#include "veq2/mdm/spatweights.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/run/runinit.h"
#include "veq2/model/mdmstate.h"

namespace {

using namespace veq2;
const double M = -1.0e36;

// spatwt(j, i): column i holds the weights of unit i's neighbours.
double w(int j, int i) { return spatwt[static_cast<size_t>(i * counts.J + j)]; }

void table(long J, std::vector<double> rows) {
  resetmdmstate();
  counts.J = J;
  l2.spatdata = std::move(rows);
}

TEST(SpatWeights, SymmetricNeighboursScaledByColumn) {
  // Unit 0 lists 1 twice and 2; unit 1 lists 0; unit 2 lists nothing (only named); unit 3's
  // list starts with a missing place, so its later 0 is never read; 7 is no unit.
  table(4, {1, 1, 2, 0, M, M, M, M, M, M, 0, 7});
  spatweights(3);
  EXPECT_DOUBLE_EQ(w(1, 0), 0.5);
  EXPECT_DOUBLE_EQ(w(2, 0), 0.5);
  EXPECT_DOUBLE_EQ(w(0, 1), 1.0);
  EXPECT_DOUBLE_EQ(w(0, 2), 1.0);  // named by unit 0 only
  for (int j = 0; j < 4; ++j) EXPECT_EQ(w(j, 3), 0.0);
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int j = 0; j < 4; ++j) s += w(j, i);
    EXPECT_DOUBLE_EQ(s, 1.0);
  }
}

TEST(SpatEigen, BoundsAndFailures) {
  // Two units that are each other's only neighbours: eigenvalues -1 and 1.
  table(2, {1, 0});
  spatweights(1);
  ASSERT_EQ(spateigen(), 1);
  EXPECT_NEAR(l2.spatlow, -1.0, 1e-14);
  EXPECT_NEAR(l2.spathigh, 1.0, 1e-14);
  // A unit without neighbours has a zero column: a zero eigenvalue fails the check.
  table(3, {1, 0, M});
  spatweights(1);
  EXPECT_EQ(spateigen(), 0);
  // Complex eigenvalues (a rotation) fail it too.
  table(2, {});
  spatwt = {0, 1, -1, 0};
  EXPECT_EQ(spateigen(), 0);
  // All eigenvalues equal: both bounds take the value.
  table(2, {});
  spatwt = {0.5, 0, 0, 0.5};
  ASSERT_EQ(spateigen(), 1);
  EXPECT_EQ(l2.spatlow, 0.5);
  EXPECT_EQ(l2.spathigh, 0.5);
}

}  // namespace
