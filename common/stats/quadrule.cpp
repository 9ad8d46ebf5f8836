/*
 * Builds a one-dimensional Gauss-Hermite rule and expands it into a full grid of points;
 * productrule reads the nodes and wstar that agqrule fills, so agqrule must have returned 1 first.
 */
#include "common/stats/quadrule.h"

#include <cmath>

#include "common/stats/distrib.h"
#include "common/base/cancel.h"

namespace veq {

int agqrule(int npoints, AgqRule& rule, std::string* why) {
  rule.npoints = npoints;
  rule.x.assign(static_cast<size_t>(npoints), 0.0);
  rule.w.assign(static_cast<size_t>(npoints), 0.0);
  rule.wstar.assign(static_cast<size_t>(npoints), 0.0);
  // After a failure npoints is set but wstar is still zero.
  if (!gauher(npoints, rule.x.data(), rule.w.data(), why)) return 0;
  for (int i = 0; i < npoints; ++i) rule.wstar[i] = rule.w[i] * std::exp(rule.x[i] * rule.x[i]);
  return 1;
}

void productrule(const AgqRule& rule, int d, ProductRule& out) {
  const int q = rule.npoints;
  long npts = 1;
  for (int e = 0; e < d; ++e) npts *= q;
  out.d = d;
  out.npts = npts;
  out.z.assign(static_cast<size_t>(npts) * static_cast<size_t>(d), 0.0);
  out.weight.assign(static_cast<size_t>(npts), 1.0);
  std::vector<int> idx(static_cast<size_t>(d), 0);
  for (long p = 0; p < npts; ++p) {
    // The grid grows as q to the power d, so cancellation is polled once per 4096 points.
    if ((p & 4095) == 0) pollcancel();
    double wt = 1.0;
    for (int e = 0; e < d; ++e) {
      out.z[static_cast<size_t>(p) * d + e] = rule.x[idx[e]];
      wt *= rule.wstar[idx[e]];
    }
    out.weight[static_cast<size_t>(p)] = wt;
    // Counts like an odometer: with q = 3 and d = 2, indices (0,2) wrap to (1,0).
    for (int e = d - 1; e >= 0; --e) {
      if (++idx[e] < q) break;
      idx[e] = 0;
    }
  }
}

}  // namespace veq
