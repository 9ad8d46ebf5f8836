#include "common/nonlinear/finite.h"

#include <cmath>

namespace veq {

bool allfinite(int n, const double* x) {
  for (int e = 0; e < n; ++e)
    if (!std::isfinite(x[e])) return false;
  return true;
}

bool allfinite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace veq
