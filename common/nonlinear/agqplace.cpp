#include "common/nonlinear/agqplace.h"

#include <cmath>
#include <vector>

#include "common/linalg/smallmat.h"

namespace veq {

int agqscale(const double* V, double* L, int n, double* lnkappa) {
  std::vector<double> M(static_cast<size_t>(n) * n);
  for (int e = 0; e < n * n; ++e) M[e] = 2.0 * V[e];
  if (!cholfactor(n, M.data(), L)) return 0;
  for (int e = 0; e < n; ++e) *lnkappa += std::log(L[e + e * n]);
  return 1;
}

void agqplace(const double* centre, const double* L, const double* z, double* u, int n) {
  for (int a = 0; a < n; ++a) {
    double s = centre[a];
    for (int b = 0; b <= a; ++b) s += L[a + b * n] * z[b];
    u[a] = s;
  }
}

}  // namespace veq
