// The stop test of the repeated-measures programs: the likelihood has settled (its percentage
// change lies in [0, STOPVAL], not at the iteration limit) and so have the estimates. STOPVAL is a
// percentage, so the estimates' projected remaining changes must stay below STOPVAL per cent of
// their size (at most 1e-8 of it).
#pragma once
#include <algorithm>
#include <vector>

#include "common/em/confirm.h"
#include "common/em/emdriver.h"

namespace veq::multivar {

inline bool stopnow(double L, double Lprev, double stopval, int t, int limit, const veq::em::StopConfirmation& c,
                    const std::vector<double>& theta) {
  if (!veq::em::settled(veq::em::pctchange(L, Lprev), stopval) || t == limit) return false;
  // Below 1e-8 the changes of a converged fit are rounding: a tighter STOPVAL tightens the
  // likelihood test alone.
  return c.confirmed(theta, std::max(stopval / 100.0, 1e-8));
}

}  // namespace veq::multivar
