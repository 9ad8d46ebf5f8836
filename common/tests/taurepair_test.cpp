// The automatic repair of a tau matrix: impossible correlations shrunk, negative variances
// reseeded from the reference sums, and the diagonal fallback.
#include <gtest/gtest.h>

#include <vector>

#include "common/em/taurepair.h"

namespace {

TEST(TauRepair, ShrinksAnImpossibleCorrelationAndKeepsTheVariances) {
  // Correlation 1.5: two rounds of 0.7 bring it below 1.
  std::vector<double> tau{1.0, 1.5, 1.5, 1.0}, ref{10.0, 0.0, 0.0, 10.0}, inv(4);
  veq::em::TauRepair r;
  r.n = 2;
  r.tau = tau.data();
  r.ref = ref.data();
  ASSERT_EQ(veq::em::autofixtau(r, inv.data()), 1);
  EXPECT_DOUBLE_EQ(tau[0], 1.0);
  EXPECT_DOUBLE_EQ(tau[3], 1.0);
  EXPECT_DOUBLE_EQ(tau[1], 1.5 * 0.7 * 0.7);
  EXPECT_DOUBLE_EQ(tau[2], tau[1]);

  // With shrinkdiag the free variances are scaled in the same rounds, the correlation never
  // falls, and the repair ends with the diagonal 0.2 diag(ref).
  std::vector<double> t2{1.0, 1.5, 1.5, 1.0};
  r.tau = t2.data();
  r.shrinkdiag = true;
  ASSERT_EQ(veq::em::autofixtau(r, inv.data()), 1);
  EXPECT_EQ(t2, (std::vector<double>{2.0, 0.0, 0.0, 2.0}));
}

TEST(TauRepair, NegativeVarianceAndDiagonalFallback) {
  struct Case {
    std::vector<double> tau;
    bool diag;
    std::vector<double> want;
  };
  const std::vector<double> ref{5.0, 1.0, 1.0, 20.0};
  const Case cases[] = {
      // A negative variance is reseeded with 0.2 ref(i,i); the result is acceptable as it stands.
      {{-1.0, 0.1, 0.1, 2.0}, false, {1.0, 0.1, 0.1, 2.0}},
      // Held diagonal: the covariances go.
      {{-1.0, 0.1, 0.1, 2.0}, true, {1.0, 0.0, 0.0, 2.0}},
      // A zero variance with a covariance cannot be mended by shrinking: 0.2 diag(ref).
      {{0.0, 0.5, 0.5, 2.0}, false, {1.0, 0.0, 0.0, 4.0}},
  };
  for (const Case& c : cases) {
    std::vector<double> tau = c.tau, inv(4);
    veq::em::TauRepair r;
    r.n = 2;
    r.tau = tau.data();
    r.ref = ref.data();
    r.diag = c.diag;
    EXPECT_EQ(veq::em::autofixtau(r, inv.data()), 1);
    for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(tau[i], c.want[i]) << i;
  }
}

}  // namespace
