/*
 * Summarises a predictor by picking percentiles straight out of the sorted values and by taking
 * mean and SD from one pass of sums.
 */
#include "common/stats/graphstats.h"

#include <cmath>
#include <cstdint>

namespace veq {

void percentiletable(const double* v, long n, double* table) {
  if (n <= 0) {
    for (int p = 0; p <= 100; ++p) table[p] = 0.0;
    return;
  }
  // p x n in 64 bits: no overflow for any count of records.
  for (int p = 0; p < 100; ++p) table[p] = v[static_cast<int64_t>(p) * n / 100];
  table[100] = v[n - 1];
}

// Values 2, 4, 6 with m = n = 3 give s = 12, ss = 56, mean 4, d = 56 - 48 = 8 and SD 2.
void graphmeansd(const double* v, long m, long n, double& mean, double& sd) {
  mean = sd = 0.0;
  if (m <= 0 || n <= 0) return;
  double s = 0.0, ss = 0.0;
  for (long i = 0; i < m; ++i) {
    s += v[i];
    ss += v[i] * v[i];
  }
  mean = s / static_cast<double>(n);
  // Rounding can bring d to zero or below for nearly constant values; SD then stays 0.
  double d = ss - static_cast<double>(n) * mean * mean;
  if (d > 0.0 && n >= 2) sd = std::sqrt(d / static_cast<double>(n - 1));
}

}  // namespace veq
