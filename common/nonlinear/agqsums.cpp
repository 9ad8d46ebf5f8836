/*
 * Keeps quadrature sums in units of exp(amax); a term added to s must first be multiplied by
 * factor(a).
 */
#include "common/nonlinear/agqsums.h"

#include <cmath>

namespace veq {

void ScaledSums::reset(std::size_t n) {
  s.assign(n, 0.0);
  amax = -std::numeric_limits<double>::infinity();
}

double ScaledSums::factor(double a) {
  if (a > amax) {
    if (amax > -std::numeric_limits<double>::infinity()) {
      // Going from amax = -1000 to a = -998 shrinks the sums by e^-2.
      const double f = std::exp(amax - a);
      for (double& x : s) x *= f;
    }
    amax = a;
    return 1.0;
  }
  return std::exp(a - amax);
}

}  // namespace veq
