#include "common/crossed/chisq.h"

#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"

namespace veq::crossed {

// Condition numbers above this many times the order leave a unit out of the sums.
constexpr double kCondPerOrder = 1e6;

bool chisqusable(int q, const double* V) {
  double cond = 0.0;
  if (badcovmat(q, V, &cond, q)) return false;
  return !(static_cast<double>(q) * kCondPerOrder < cond);
}

void chisqadd(int q, const double* t, const double* v, long vstride, double s2, double* chi) {
  for (int k = 0; k < q; ++k) chi[k] += t[k] * t[k] / (s2 * v[static_cast<long>(k) * vstride]);
}

void chisqunit(int q, const double* Vinv, const double* r, double s2, double* t, double* chi) {
  matmulc(q, q, 1, Vinv, r, t);
  chisqadd(q, t, Vinv, q + 1, s2, chi);
}

}  // namespace veq::crossed
