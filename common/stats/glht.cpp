#include "common/stats/glht.h"

#include <algorithm>
#include <cmath>

#include "common/linalg/matcheck.h"

namespace veq {

double glhttail(double X, long D) {
  double d = static_cast<double>(D);
  double z = std::fabs(std::sqrt(4.5 * d) * (std::pow(X / d, 0.3333) - 1.0 + 2.0 / (9.0 * d)));
  double s = 1.0 + 0.196854 * z + 0.115194 * z * z + 0.000344 * z * z * z + 0.019527 * z * z * z * z;
  return 0.5 * std::pow(s, -4.0);
}

// S = C'VC, e = C'gamma, chi2 = e' S^-1 e.
GlhtTest glhttest(int F, const double* gamma, const double* V, int ld, const double* C, int D) {
  GlhtTest r;
  r.df = D;
  if (D <= 0 || F <= 0) return r;
  std::vector<double> CV(static_cast<size_t>(D) * F, 0.0), S(static_cast<size_t>(D) * D, 0.0),
      Si(static_cast<size_t>(D) * D, 0.0), work(std::max(3, D * (D + 1) / 2));
  for (int c = 0; c < D; ++c)
    for (int k = 0; k < F; ++k) {
      double s = 0.0;
      for (int l = 0; l < F; ++l) s += C[c * F + l] * V[l + static_cast<size_t>(k) * ld];
      CV[c + static_cast<size_t>(k) * D] = s;
    }
  for (int a = 0; a < D; ++a)
    for (int b = 0; b < D; ++b) {
      double s = 0.0;
      for (int k = 0; k < F; ++k) s += CV[a + static_cast<size_t>(k) * D] * C[b * F + k];
      S[a + b * D] = s;
    }
  bool bad = false;
  for (int a = 0; a < D; ++a)
    if (S[a + a * D] < 0.0) bad = true;
  if (!bad && badcorr(D, S.data(), D)) bad = true;
  if (!bad && !posdefcheck(D, S.data(), nullptr, D)) bad = true;
  if (!bad && syminvdet(D, S.data(), Si.data(), work.data(), D, D) != 0) bad = true;
  if (bad) return r;
  r.ok = 1;
  r.est.assign(D, 0.0);
  r.se.assign(D, 0.0);
  for (int c = 0; c < D; ++c) {
    for (int k = 0; k < F; ++k) r.est[c] += C[c * F + k] * gamma[k];
    r.se[c] = std::sqrt(S[c + c * D]);
  }
  double X = 0.0;
  for (int a = 0; a < D; ++a)
    for (int b = 0; b < D; ++b) X += r.est[a] * Si[a + b * D] * r.est[b];
  r.chi2 = X;
  if (!(X < D)) {
    r.pknown = 1;
    r.p = glhttail(X, D);
  }
  return r;
}

}  // namespace veq
