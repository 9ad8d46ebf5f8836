#include "common/crossed/posterior.h"

#include <cstddef>

namespace veq::crossed {

void lessjoint(int qa, int q, long n, const int* unit, const double* G, const double* c, double* w) {
  const size_t block = static_cast<size_t>(qa) * static_cast<size_t>(q);
  for (long e = 0; e < n; ++e) {
    const double* Ge = G + static_cast<size_t>(e) * block;
    const double* ce = c + static_cast<size_t>(unit[e]) * static_cast<size_t>(q);
    for (int k = 0; k < q; ++k)
      for (int x = 0; x < qa; ++x) w[x] -= Ge[x + static_cast<size_t>(k) * static_cast<size_t>(qa)] * ce[k];
  }
}

}  // namespace veq::crossed
