/*
 * Decides whether the estimates have come to rest by summing the changes still to come. Each
 * iteration hands its two estimate vectors to record, which keeps the last two differences.
 * stopnow looks at the log-likelihood first and asks confirmed only when that has settled.
 */
#include "common/em/confirm.h"

#include <algorithm>
#include <cmath>

#include "common/em/emdriver.h"

namespace veq::em {

void StopConfirmation::reset() {
  dprev_.clear();
  dcur_.clear();
  prevplain_ = curplain_ = false;
}

void StopConfirmation::record(const std::vector<double>& before, const std::vector<double>& after, bool plain) {
  dprev_ = dcur_;
  prevplain_ = curplain_;
  dcur_.assign(after.size(), 0.0);
  for (size_t k = 0; k < after.size() && k < before.size(); ++k) dcur_[k] = after[k] - before[k];
  curplain_ = plain;
}

bool StopConfirmation::confirmed(const std::vector<double>& theta, double tol) const {
  bool ok = prevplain_ && curplain_ && dprev_.size() == dcur_.size();
  for (size_t k = 0; ok && k < dcur_.size() && k < theta.size(); ++k) {
    const double d1 = std::fabs(dcur_[k]), d0 = std::fabs(dprev_[k]);
    double rate = d0 > 0.0 ? d1 / d0 : (d1 > 0.0 ? 1.0 : 0.0);
    // The cap keeps the divisor below at 0.001 or more. Changes of 0.04 then 0.02 give a rate of
    // 0.5 and a projection of 0.02 / 0.5 = 0.04.
    rate = std::min(rate, 0.999);
    const double scale = std::max(std::fabs(theta[k]), 1e-300);
    ok = d1 / (1.0 - rate) <= tol * scale;
  }
  return ok;
}

bool stopnow(double L, double Lprev, double stopval, int t, int limit, const StopConfirmation& confirmation,
             const std::vector<double>& theta) {
  if (!settled(pctchange(L, Lprev), stopval) || t == limit) return false;
  return confirmation.confirmed(theta, stopval);
}

}  // namespace veq::em
