/*
 * Repairs a variance-component matrix in place, from the mildest change to the strongest: reseed
 * variances, shrink correlations, then fall back to a diagonal matrix. tauchecks judges the matrix
 * after the shrinking and again at the end, with inv as its output.
 */
#include "common/em/taurepair.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/linalg/matcheck.h"

namespace veq::em {

int tauchecks(int n, const double* tau, double* inv) {
  std::vector<double> work(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
  if (syminvdet(n, tau, inv, work.data(), n, n) != 0) return 0;
  for (int i = 0; i < n; ++i)
    if (tau[i + i * n] < 0.0) return 0;
  if (badcorr(n, tau, n)) return 0;
  return posdefcheck(n, tau, nullptr, n);
}

int autofixtau(const TauRepair& r, double* inv) {
  const int n = r.n;
  double* tau = r.tau;
  auto isfree = [&](int i, int j) { return !r.isfree || r.isfree(i, j); };
  bool negative = false;
  for (int i = 0; i < n; ++i)
    if (tau[i + i * n] < 0.0) negative = true;
  // A free variance of exactly zero is reseeded too, but only when some variance is negative.
  if (negative)
    for (int i = 0; i < n; ++i)
      if (isfree(i, i) && tau[i + i * n] <= 0.0) tau[i + i * n] = 0.2 * r.ref[i + i * n];
  for (int pass = 0; pass < 50 && badcorr(n, tau, n); ++pass)
    for (int i = 0; i < n; ++i) {
      const double di = tau[i + i * n];
      for (int j = 0; j <= i; ++j) {
        if (j == i && !r.shrinkdiag) continue;
        const double t = tau[i + j * n];
        if (isfree(i, j) && std::fabs(t) / std::sqrt(std::fabs(di * tau[j + j * n])) >= 1.0) {
          // A ratio of 1.5 falls to 1.05 and then to 0.735, so two passes clear it; both triangles
          // are scaled to keep tau symmetric.
          tau[i + j * n] *= 0.7;
          if (i != j) tau[j + i * n] *= 0.7;
        }
      }
    }
  auto zerooff = [&] {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (i != j) tau[i + j * n] = 0.0;
  };
  if (r.diag) zerooff();
  if (!tauchecks(n, tau, inv)) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (isfree(i, j)) tau[i + j * n] = i == j ? 0.2 * r.ref[i + i * n] : 0.0;
  }
  if (r.diag) zerooff();
  // Checked again because tau may have changed since; elements that are not free kept their
  // values, so even the fallback can fail.
  return tauchecks(n, tau, inv);
}

}  // namespace veq::em
