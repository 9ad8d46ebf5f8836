/*
 * Turns a non-linear outcome into weighted linear data between macro iterations. pqlbegin fixes
 * the row widths, pqlkeep appends records to the shared pqlstore, and pqlworkstep rebuilds each
 * record's linear predictor from est to fill the weights and the working variate. checkconverge
 * compares est with the copies pqlworkstep saved, so it must run before the next pqlworkstep
 * overwrites them.
 */
#include "veqzuk/estimation/pql.h"

#include <algorithm>
#include <cmath>

#include "common/io/names.h"
#include "common/nonlinear/pqlwork.h"
#include "common/run/interrupt.h"
#include "common/stats/pqlrules.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/model/family.h"

namespace veqzuk {

PqlStore pqlstore;

namespace {
inline size_t sz(long n) { return static_cast<size_t>(n); }
}  // namespace

void pqlbegin(int p, int q2, int qr, int qc) {
  pqlstore = PqlStore{};
  pqlstore.p = p, pqlstore.q2 = q2, pqlstore.qr = qr, pqlstore.qc = qc;
}

void pqlkeep(long unit, double y, const double* x, const double* z, const double* w, const double* v) {
  PqlStore& s = pqlstore;
  s.y.push_back(y);
  s.x.insert(s.x.end(), x, x + s.p);
  s.z.insert(s.z.end(), z, z + s.q2);
  s.w.insert(s.w.end(), w, w + s.qr);
  s.v.insert(s.v.end(), v, v + s.qc);
  s.unit.push_back(unit);
}

void pqlcheckoutcomes() {
  const veq::OutcomeFamily fam = outcomefamily();
  for (double y : pqlstore.y)
    if (!veq::pqloutcomeok(fam, y)) veq::pqloutcomefault(fam, veq::leftnamestr(mdm.names[kL1][sz(model.outcomevar)]));
}

void pqlworkstep(bool first, bool second, int macroiter) {
  PqlStore& s = pqlstore;
  const veq::OutcomeFamily fam = outcomefamily();
  veq::PqlStep step;
  step.first = first;
  step.justafterlinear = second;
  step.macroiter = macroiter;
  const int p = s.p, q2 = s.q2, qr = s.qr, qc = s.qc;
  const size_t n = s.y.size();
  s.wfit.assign(n, 0.0);
  s.zwork.assign(n, 0.0);
  // The running maximum of the outcome, taken over each unit's records before they are used.
  double m = -1.0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 4096 == 0) veq::checkinterrupt();
    const long j = s.unit[i];
    // A unit's records must be adjacent, since a change of unit number triggers the scan. With
    // outcomes 1 and 4 in the first unit and 2 in the next, ymax is 4 for all three records.
    if (i == 0 || s.unit[i - 1] != j)
      for (size_t e = i; e < n && s.unit[e] == j; ++e) m = std::max(m, s.y[e]);
    const long r = est.unitrow[sz(j)], k = est.unitcol[sz(j)];
    double eta = 0.0;
    for (int a = 0; a < p; ++a) eta += s.x[i * sz(p) + sz(a)] * est.Gammas[sz(a)];
    for (int a = 0; a < q2; ++a) eta += s.z[i * sz(q2) + sz(a)] * est.ueb[sz(j * q2 + a)];
    for (int a = 0; a < qr; ++a) eta += s.w[i * sz(qr) + sz(a)] * est.beb[sz(r * qr + a)];
    for (int a = 0; a < qc; ++a) eta += s.v[i * sz(qc) + sz(a)] * est.ceb[sz(k * qc + a)];
    step.ymax = m;
    const veq::PqlWorking wk = veq::pqlworkdata(fam, step, eta, s.y[i], 1.0).work;
    s.wfit[i] = wk.wfit;
    s.zwork[i] = wk.z;
  }
  if (first) {
    // In the first macro iteration startsigma2 stores the variance implied by the outcome's mean
    // here; a logit mean of 0.3 gives 0.21.
    if (options.fixsigma2 != 0.0) est.Sigma2 = options.fixsigma2;
  }
  s.sigma2 = est.Sigma2;
  s.gammas = est.Gammas;
  s.tau = est.Tau;
  s.omega = est.Omega;
  s.delta = est.Delta;
  s.active = true;
}

int checkconverge() {
  const PqlStore& s = pqlstore;
  int count = 0;
  auto test = [&](double now, double was) {
    // A saved zero has no relative change, so the element is skipped.
    if (was == 0.0) return;
    double d = std::fabs((now - was) / was);
    // The floor makes a STOPMACRO under 1e-8 fail even for an unchanged element. A move from 2.0
    // to 2.1 gives 0.05, which counts when STOPMACRO is 0.01.
    if (d <= 1e-8) d = 1e-8;
    if (options.stopmacro < d) ++count;
  };
  for (size_t m = 0; m < s.gammas.size() && m < est.Gammas.size(); ++m) test(est.Gammas[m], s.gammas[m]);
  auto lower = [&](int q, const std::vector<double>& now, const std::vector<double>& was) {
    for (int j = 0; j < q; ++j)
      for (int k = 0; k <= j; ++k) test(now[sz(j + k * q)], was[sz(j + k * q)]);
  };
  lower(s.q2, est.Tau, s.tau);
  lower(s.qr, est.Omega, s.omega);
  lower(s.qc, est.Delta, s.delta);
  return count == 0 ? 1 : 0;
}

}  // namespace veqzuk
