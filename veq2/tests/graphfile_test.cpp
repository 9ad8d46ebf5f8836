// Percentile tables and the mean and standard deviation of the graph-equation file.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "veq2/results/graphfile.h"

namespace {

TEST(GraphTables, PercentileEntriesFollowPTimesNOver100) {
  // Seven values: p = 0..14 give v[0], 15..28 v[1], ..., entry 100 the largest.
  std::vector<double> v = {1, 2, 3, 4, 5, 6, 7};
  double t[101];
  veq2::percentiletable(v.data(), 7, t);
  for (int p = 0; p <= 14; ++p) EXPECT_EQ(t[p], 1.0) << p;
  for (int p = 15; p <= 28; ++p) EXPECT_EQ(t[p], 2.0) << p;
  EXPECT_EQ(t[29], 3.0);
  EXPECT_EQ(t[99], 7.0);
  EXPECT_EQ(t[100], 7.0);
  // No values: zeros, nothing read before the start.
  veq2::percentiletable(nullptr, 0, t);
  for (double x : t) EXPECT_EQ(x, 0.0);
  // A count whose p x n passes 2^31 still indexes inside the values.
  long n = 22000000;
  std::vector<double> big(n);
  for (long i = 0; i < n; ++i) big[i] = static_cast<double>(i);
  veq2::percentiletable(big.data(), n, t);
  EXPECT_EQ(t[99], static_cast<double>(99L * n / 100));
  EXPECT_EQ(t[100], static_cast<double>(n - 1));
}

TEST(GraphTables, MeanAndStandardDeviation) {
  struct Case {
    std::vector<double> v;
    double mean, sd;
  } cases[] = {{{2, 4, 4, 4, 5, 5, 7, 9}, 5.0, std::sqrt(32.0 / 7.0)},
               {{3, 3, 3}, 3.0, 0.0},
               {{1.5}, 1.5, 0.0},
               {{}, 0.0, 0.0}};
  for (const Case& c : cases) {
    double m = -1, s = -1;
    veq2::graphmeansd(c.v.data(), static_cast<long>(c.v.size()), m, s);
    EXPECT_DOUBLE_EQ(m, c.mean);
    EXPECT_NEAR(s, c.sd, 1e-12);
  }
}

}  // namespace
