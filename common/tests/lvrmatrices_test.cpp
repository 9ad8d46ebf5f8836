// The gamma a constraint leaves standing for a specified one, and latent regression inputs whose
// gamma indices point outside the estimated gammas or share one gamma.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/report/modelhelpers.h"
#include "common/stats/lvrmatrices.h"

namespace {

TEST(LvrMatrices, EstimatedGammaFollowsTheConstraintGroups) {
  // Codes 1, 0, 1, 2, 2: gammas 2 and 4 are removed, 2 stands with 0 and 4 with 3 (now 2).
  std::vector<int> code{1, 0, 1, 2, 2};
  std::vector<double> cm;
  int D = veq::constraintmatrix(5, code, cm);
  ASSERT_EQ(D, 2);
  const int want[5] = {0, 1, 0, 2, 2};
  for (int g = 0; g < 5; ++g) EXPECT_EQ(veq::estimatedgamma(cm, 5 - D, D, g), want[g]) << g;
  EXPECT_EQ(veq::estimatedgamma(cm, 5 - D, D, 5), -1);
  // Without removed gammas the index stands as it is.
  EXPECT_EQ(veq::estimatedgamma({}, 4, 0, 3), 3);
}

// One outcome and one predictor, one level-2 slot: T = [[4, 2], [2, 2]], so B = 1.
veq::LvrInput twobytwo(std::vector<int> gidx, int F) {
  veq::LvrInput in;
  in.m = 2;
  in.K = 1;
  in.F = F;
  in.role = {1, 2};
  in.T = {4.0, 2.0, 2.0, 2.0};
  in.Sigma.assign(9, 0.0);
  in.gidx = std::move(gidx);
  in.gamma.assign(static_cast<size_t>(F), 0.0);
  in.gamma[0] = 3.0;
  if (F > 1) in.gamma[1] = 1.0;
  in.Vgamma.assign(static_cast<size_t>(F) * F, 0.0);
  for (int i = 0; i < F; ++i) in.Vgamma[static_cast<size_t>(i) * F + i] = 1.0;
  return in;
}

TEST(LvrMatrices, GammaIndexOutsideTheEstimatedGammasIsRefused) {
  EXPECT_EQ(veq::lvrsolve(twobytwo({0, 2}, 2)).ok, 0);
  EXPECT_EQ(veq::lvrsolve(twobytwo({0, 1}, 2)).ok, 1);
}

TEST(LvrMatrices, SharedGammaEntersBothSidesOfTheMaps) {
  // Outcome and predictor read gamma 0: Gamma* = (1 - B) g = 0, exactly, with no gamma variance
  // left in it; the difference B g carries Var(g) once.
  veq::LvrResult r = veq::lvrsolve(twobytwo({0, 0}, 1));
  ASSERT_EQ(r.ok, 1);
  EXPECT_DOUBLE_EQ(r.B[0], 1.0);
  EXPECT_DOUBLE_EQ(r.adj[0], 0.0);
  EXPECT_DOUBLE_EQ(r.seadj[0], 0.0);
  EXPECT_DOUBLE_EQ(r.diff[0], 3.0);
  EXPECT_DOUBLE_EQ(r.sediff[0], 1.0);
}

}  // namespace
