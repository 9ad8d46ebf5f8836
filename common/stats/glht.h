// General linear hypothesis tests of the fixed effects: for a contrast matrix C (m contrasts of n
// weights) the estimates C'gamma, their standard errors and the Wald chi-square
// (C'gamma)' (C'VC)^-1 (C'gamma) on m degrees of freedom. The programs print the results in
// their own layouts; this is the arithmetic they share.
#pragma once
#include <vector>

namespace veq {

struct GlhtTest {
  int ok = 0;                // 0: C'VC is unusable (dependent contrasts)
  std::vector<double> est;   // m: C'gamma
  std::vector<double> se;    // m: square roots of the diagonal of C'VC
  double chi2 = 0.0;
  int df = 0;                // m
  int pknown = 0;            // 1 when chi2 >= m and p holds its upper-tail probability
  double p = 0.0;
};

// C holds the m contrasts one after another (contrast c at C + c*n); V is the complete covariance
// matrix of gamma (column-major, leading dimension ldv). C'VC is rejected on a negative variance,
// a correlation of magnitude 1 or more, a matrix that is not positive definite or that cannot be
// inverted.
GlhtTest glhttest(int n, const double* gamma, const double* V, int ldv, const double* C, int m);

// Upper tail of a chi-square x with d degrees of freedom (Wilson-Hilferty, fourth-order fit).
double glhttail(double x, long d);

}  // namespace veq
