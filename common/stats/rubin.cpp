#include "common/stats/rubin.h"

#include <cmath>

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
  if (m <= 0 || n <= 0) return r;
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) r.qbar[i] += q[static_cast<size_t>(k) * n + i];
  for (int i = 0; i < n; ++i) r.qbar[i] /= m;
  if (U) {
    for (int k = 0; k < m; ++k) {
      if (Udiag) {
        for (int i = 0; i < n; ++i) r.W[i + static_cast<size_t>(i) * n] += U[static_cast<size_t>(k) * n + i];
      } else {
        const double* Uk = U + static_cast<size_t>(k) * nn;
        for (size_t e = 0; e < nn; ++e) r.W[e] += Uk[e];
      }
    }
    for (double& w : r.W) w /= m;
  }
  if (m > 1) {
    for (int k = 0; k < m; ++k) {
      const double* qk = q + static_cast<size_t>(k) * n;
      for (int c = 0; c < n; ++c)
        for (int i = 0; i < n; ++i) r.B[i + static_cast<size_t>(c) * n] += (qk[i] - r.qbar[i]) * (qk[c] - r.qbar[c]);
    }
    for (double& b : r.B) b /= (m - 1);
  }
  double f = 1.0 + 1.0 / m;
  for (size_t e = 0; e < nn; ++e) r.T[e] = r.W[e] + f * r.B[e];
  return r;
}

long rubindf(int m, double W, double Bt, long dfcom) {
  if (m < 2 || !(Bt > 0.0)) return dfcom;
  double a = 1.0 + W / Bt;
  double df = (m - 1) * a * a;
  if (!std::isfinite(df) || df < 1.0 || df > static_cast<double>(dfcom)) return dfcom;
  return static_cast<long>(df);
}

}  // namespace veq
