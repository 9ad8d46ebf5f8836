// Rubin's rules for m completed-data analyses and the degrees of freedom of a pooled estimate.
// Plain functions on vectors and column-major matrices; they read no run state.
#pragma once
#include <vector>

namespace veq {

// The pooled estimate of n quantities over m analyses.
struct RubinPool {
  int m = 0, n = 0;
  std::vector<double> qbar;  // n: mean of the m estimates
  std::vector<double> W;     // n x n: mean of the m within variance-covariance matrices
  std::vector<double> B;     // n x n: sum (q_k - qbar)(q_k - qbar)' / (m - 1); 0 when m = 1
  std::vector<double> T;     // n x n: W + (1 + 1/m) B
};

// q: m estimate vectors one after another (q[k n + i]); U: m within matrices (n x n each,
// column-major) or null when the within part is to be zero; Udiag: U holds n variances per
// analysis instead of n x n matrices. m = 0 gives empty results.
RubinPool rubinpool(int m, int n, const double* q, const double* U, bool Udiag = false);

// Degrees of freedom of a pooled estimate: (m - 1)(1 + W / Bt)^2 with Bt = (1 + 1/m) B its
// between part; the complete-data value dfcom when Bt is 0, when the result is not a number,
// below 1 or above dfcom.
long rubindf(int m, double W, double Bt, long dfcom);

}  // namespace veq
