// Weighted sums over the points of a quadrature rule, kept relative to the largest log-weight
// met so far, so that a unit whose likelihood lies far below e^-745 is integrated as exactly as
// any other.
#pragma once
#include <cstddef>
#include <limits>
#include <vector>

namespace veq {

struct ScaledSums {
  std::vector<double> s;
  double amax = -std::numeric_limits<double>::infinity();
  // n sums at 0, no point met.
  void reset(std::size_t n);
  // The factor exp(a - amax) of a point of log-weight a; a new maximum becomes amax, the sums
  // so far are rescaled to it, and its own factor is 1.
  double factor(double a);
};

}  // namespace veq
