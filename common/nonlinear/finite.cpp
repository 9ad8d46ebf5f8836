/*
 * Tests values for nan and infinity and ends a run whose starting values fail.
 */
#include "common/nonlinear/finite.h"

#include <cmath>

#include "common/base/strfmt.h"
#include "common/run/fatal.h"

namespace veq {

// With n = 0 the loop does not run and the result is true.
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

// Returns only when the n values are finite; what fills the %s of the message.
void requirefinitestart(int n, const double* x, const char* what) {
  if (allfinite(n, x)) return;
  fatalexit(kExitMessage, strfmt("The starting values %s are not finite numbers: a value of the data is too large\n"
                                 "for the computation. Check the outcome and the predictors for extreme values.",
                                 what));
}

}  // namespace veq
