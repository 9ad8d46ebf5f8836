/*
 * Fits a quadrature rule to one unit's posterior: agqscale builds the factor that agqplace then
 * applies to one node per call.
 */
#include "common/nonlinear/agqplace.h"

#include <cmath>
#include <vector>

#include "common/linalg/colmajor.h"
#include "common/linalg/matcheck.h"

namespace veq {

int agqscale(int n, const double* V, double* L, double* lnkappa) {
  std::vector<double> M(static_cast<size_t>(n) * n);
  for (int e = 0; e < n * n; ++e) M[e] = 2.0 * V[e];
  if (!cholfactor(n, M.data(), L)) return 0;
  const ColMajorConst l{L, n};
  // With n = 1 and V = 2, 2 V = 4, L = 2 and lnkappa grows by ln 2.
  for (int e = 0; e < n; ++e) *lnkappa += std::log(l(e, e));
  return 1;
}

void agqplace(int n, const double* centre, const double* L, const double* z, double* u) {
  const ColMajorConst l{L, n};
  for (int a = 0; a < n; ++a) {
    double s = centre[a];
    for (int b = 0; b <= a; ++b) s += l(a, b) * z[b];
    u[a] = s;
  }
}

}  // namespace veq
