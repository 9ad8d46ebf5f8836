#include "common/crossed/posterior.h"

#include <cstddef>

namespace veq::crossed {

void lessjoint(int qa, int q, long n, const int* unit, const double* G, const double* c, double* w) {
  if (qa == 1 && q == 1) {
    // One effect a side: the same chain of subtractions, its running value kept in a register.
    double x = w[0];
    for (long e = 0; e < n; ++e) x -= G[e] * c[unit[e]];
    w[0] = x;
    return;
  }
  const size_t block = static_cast<size_t>(qa) * static_cast<size_t>(q);
  for (long e = 0; e < n; ++e) {
    const double* Ge = G + static_cast<size_t>(e) * block;
    const double* ce = c + static_cast<size_t>(unit[e]) * static_cast<size_t>(q);
    for (int k = 0; k < q; ++k)
      for (int x = 0; x < qa; ++x) w[x] -= Ge[x + static_cast<size_t>(k) * static_cast<size_t>(qa)] * ce[k];
  }
}

}  // namespace veq::crossed
