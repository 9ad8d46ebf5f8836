/*
 * Fills the level-1 covariance of a chosen structure and its parameter derivatives, element by
 * element over the occasions. Both functions branch on the same structure codes, so a new
 * structure needs a branch in each. A code without a branch leaves zeros.
 */
#include "common/stats/level1cov.h"

#include <cmath>
#include <cstdlib>


namespace veq {

void level1cov(int structure, int T, const Level1Params& p, double* Sig) {
  for (int k = 0; k < T * T; ++k) Sig[k] = 0.0;
  for (int t = 0; t < T; ++t)
    for (int tp = 0; tp < T; ++tp) {
      double v = 0.0;
      if (structure == kHomogeneous) v = t == tp ? p.sigma2 : 0.0;
      else if (structure == kHeterogeneous || structure == kLogLinear) v = t == tp ? p.sigma2t[t] : 0.0;
      else if (structure == kAutoregressive) {
        const int l = std::abs(t - tp);
        v = l == 0 ? p.sigma2 : (p.rho == 0.0 ? 0.0 : p.sigma2 * std::pow(p.rho, l));
      }
      Sig[t + tp * T] = v;
    }
}

void level1derivs(int structure, int T, const Level1Params& p, double* B, int K, int nt) {
  // Columns before nt stay as the caller set them. The diagonal structures rely on this clearing,
  // since they write only their nonzero entries.
  for (int c = nt; c < K; ++c)
    for (int q = 0; q < T * T; ++q) B[q * K + c] = 0.0;
  if (structure == kHomogeneous) {
    for (int t = 0; t < T; ++t) B[(t * T + t) * K + nt] = 1.0;
  } else if (structure == kHeterogeneous) {
    for (int t = 0; t < T; ++t) B[(t * T + t) * K + nt + t] = 1.0;
  } else if (structure == kLogLinear) {
    const int nC = p.ntimevars;
    for (int t = 0; t < T; ++t) {
      const double s2 = p.sigma2t[t];
      B[(t * T + t) * K + nt] = s2;
      // Chain rule through the exponential: the derivative for alpha_c is c_tc times sigma2_t, and
      // for alpha_0 it is sigma2_t itself.
      for (int c = 0; c < nC; ++c) B[(t * T + t) * K + nt + 1 + c] = p.loglincov[c + t * nC] * s2;
    }
  } else if (structure == kAutoregressive) {
    for (int t = 0; t < T; ++t)
      for (int tp = 0; tp < T; ++tp) {
        const int l = std::abs(t - tp);
        // Lag 0 keeps these values, as the variance does not depend on rho. At lag 2 with rho =
        // 0.5 and sigma2 = 4, ds = 0.25 and dr = 0.5 * 2 * 4 = 4.
        double ds = 1.0, dr = 0.0;
        if (l == 1) {
          ds = p.rho;
          dr = p.sigma2;
        } else if (l >= 2) {
          ds = std::pow(p.rho, l);
          dr = std::pow(p.rho, l - 1) * l * p.sigma2;
        }
        B[(t * T + tp) * K + nt] = ds;
        B[(t * T + tp) * K + nt + 1] = dr;
      }
  }
}

}  // namespace veq
