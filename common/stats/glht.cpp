/*
 * Tests a linear hypothesis in one pass: C'V and then S = C'VC are built, S is screened and
 * inverted, and the estimates, standard errors and quadratic form follow. Screening comes first
 * because the later steps take square roots of the diagonal of S and use its inverse. A test that
 * fails returns only df, with ok at 0.
 */
#include "common/stats/glht.h"

#include <algorithm>
#include <cmath>

#include "common/linalg/matcheck.h"
#include "common/linalg/colmajor.h"

namespace veq {

// The fabs folds the two tails together, so the value is an upper tail only while the transform is
// not negative; glhttest therefore calls it for X >= D alone. X = D = 2 gives z = 3 * 0.1111 =
// 0.333, s = 1.0787 and a tail of about 0.369.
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
  // C holds one contrast per column (F x D); V is F x F with leading dimension ld.
  const ColMajorConst Cm{C, F}, Vm{V, ld}, Sim{Si.data(), D};
  const ColMajor CVm{CV.data(), D}, Sm{S.data(), D};
  for (int c = 0; c < D; ++c)
    for (int k = 0; k < F; ++k) {
      double s = 0.0;
      for (int l = 0; l < F; ++l) s += Cm(l, c) * Vm(l, k);
      CVm(c, k) = s;
    }
  for (int a = 0; a < D; ++a)
    for (int b = 0; b < D; ++b) {
      double s = 0.0;
      for (int k = 0; k < F; ++k) s += CVm(a, k) * Cm(k, b);
      Sm(a, b) = s;
    }
  // Weights so large that C'VC overflows leave no statistic to report.
  bool bad = !std::all_of(S.begin(), S.end(), [](double x) { return std::isfinite(x); });
  for (int a = 0; a < D; ++a)
    if (Sm(a, a) < 0.0) bad = true;
  if (!bad && badcorr(D, S.data(), D)) bad = true;
  if (!bad && !posdefcheck(D, S.data(), nullptr, D)) bad = true;
  if (!bad && syminvdet(D, S.data(), Si.data(), work.data(), D, D) != 0) bad = true;
  if (bad) return r;
  r.ok = 1;
  r.est.assign(D, 0.0);
  r.se.assign(D, 0.0);
  for (int c = 0; c < D; ++c) {
    for (int k = 0; k < F; ++k) r.est[c] += Cm(k, c) * gamma[k];
    r.se[c] = std::sqrt(Sm(c, c));
  }
  double X = 0.0;
  for (int a = 0; a < D; ++a)
    for (int b = 0; b < D; ++b) X += r.est[a] * Sim(a, b) * r.est[b];
  if (!std::isfinite(X) || !std::all_of(r.est.begin(), r.est.end(), [](double x) { return std::isfinite(x); })) {
    // The products can overflow even when S is finite; the reset also drops the ok, est and se
    // already set, so this failure looks like the earlier ones.
    r = GlhtTest{};
    r.df = D;
    return r;
  }
  r.chi2 = X;
  if (!(X < D)) {
    r.pknown = 1;
    r.p = glhttail(X, D);
  }
  return r;
}

}  // namespace veq
