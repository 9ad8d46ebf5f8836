/*
 * Pools m analyses into a mean and a total covariance, and separately turns one quantity's within
 * and between variance into whole degrees of freedom.
 */
#include "common/stats/rubin.h"

#include <cmath>

#include "common/linalg/colmajor.h"

namespace veq {

RubinPool rubinpool(int m, int n, const double* q, const double* U, bool Udiag) {
  RubinPool r;
  r.m = m;
  r.n = n;
  size_t nn = static_cast<size_t>(n) * n;
  r.qbar.assign(n, 0.0);
  r.W.assign(nn, 0.0);
  r.B.assign(nn, 0.0);
  r.T.assign(nn, 0.0);
  // Returns the zeroed vectors before anything is divided by m.
  if (m <= 0 || n <= 0) return r;
  // Imputation k's estimates are column k of q (n x m); W and B are n x n.
  const ColMajorConst Q{q, n};
  const ColMajor W{r.W.data(), n}, B{r.B.data(), n};
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) r.qbar[i] += Q(i, k);
  for (int i = 0; i < n; ++i) r.qbar[i] /= m;
  if (U) {
    for (int k = 0; k < m; ++k) {
      if (Udiag) {
        // Off-diagonal elements of W stay 0, so those of T come from B alone.
        for (int i = 0; i < n; ++i) W(i, i) += ColMajorConst{U, n}(i, k);  // U: n x m variances
      } else {
        const double* Uk = U + static_cast<size_t>(k) * nn;
        for (size_t e = 0; e < nn; ++e) r.W[e] += Uk[e];
      }
    }
    for (double& w : r.W) w /= m;
  }
  // A single analysis leaves B at 0 and skips a division by m - 1 = 0.
  if (m > 1) {
    for (int k = 0; k < m; ++k) {
      const double* qk = Q.col(k);
      for (int c = 0; c < n; ++c)
        for (int i = 0; i < n; ++i) B(i, c) += (qk[i] - r.qbar[i]) * (qk[c] - r.qbar[c]);
    }
    for (double& b : r.B) b /= (m - 1);
  }
  double f = 1.0 + 1.0 / m;
  for (size_t e = 0; e < nn; ++e) r.T[e] = r.W[e] + f * r.B[e];
  return r;
}

long rubindf(int m, double W, double Bt, long dfcom) {
  // The negated test also sends a NaN Bt to dfcom.
  if (m < 2 || !(Bt > 0.0)) return dfcom;
  double a = 1.0 + W / Bt;
  double df = (m - 1) * a * a;
  // With m = 5, W = 4 and Bt = 1, a is 5 and df is 100, so a dfcom of 60 is returned instead.
  if (!std::isfinite(df) || df < 1.0 || df > static_cast<double>(dfcom)) return dfcom;
  return static_cast<long>(df);
}

}  // namespace veq
