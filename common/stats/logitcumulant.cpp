/*
 * Evaluates the logistic mean once and builds the higher derivatives from the lower ones, so the
 * assignments must keep their order.
 */
#include "common/stats/logitcumulant.h"

#include <cmath>

namespace veq {

// At eta = 0: mu = 0.5, w = 0.25, b4 = -0.125, b6 = 0.25, and b3, b5 and b7 vanish.
LogitCumulants logitcumulants(double eta) {
  LogitCumulants c;
  c.mu = 1.0 / (1.0 + std::exp(-eta));
  c.w = c.mu * (1.0 - c.mu);
  c.b3 = c.w * (1.0 - 2.0 * c.mu);
  c.b4 = c.w * (1.0 - 6.0 * c.w);
  c.b5 = c.b3 * (1.0 - 12.0 * c.w);
  c.b6 = c.b4 * (1.0 - 12.0 * c.w) - 12.0 * c.b3 * c.b3;
  c.b7 = c.b5 * (1.0 - 12.0 * c.w) - 36.0 * c.b3 * c.b4;
  return c;
}

}  // namespace veq
