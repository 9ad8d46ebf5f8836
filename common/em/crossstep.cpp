/*
 * Runs an iteration as a trial that can be taken back: it copies the estimates, extrapolates or
 * calls plain, runs step, then accepts the result, restores the copies or calls refused. iterate
 * works in place through the pointers that bind stored, so bind and then start must come before
 * it. It leaves Lprev and confirmation behind for converge, and install hangs iterate and converge
 * onto the driver's Program.
 */
#include "common/em/crossstep.h"

#include <cmath>
#include <utility>

#include "common/em/fixtau.h"
#include "common/run/interrupt.h"

namespace veq::em {

void CrossStep::bind(std::vector<std::vector<double>*> matrices, std::vector<int> orders, std::vector<double>& fixed,
                     std::vector<double>& fixedcov, double& s2, double& L) {
  cov = std::move(matrices);
  order = std::move(orders);
  gammas = &fixed;
  gammacov = &fixedcov;
  sigma2 = &s2;
  loglik = &L;
}

void CrossStep::start() {
  *loglik = kNoLogLik;
  Lprev = kNoLogLik;
  confirmation.reset();
  s21 = s22 = *sigma2;
}

double CrossStep::iterate(const Loop& loop) {
  using Vec = std::vector<double>;
  const size_t n = cov.size();
  bool retried = false;
  for (;;) {
    checkinterrupt();
    const Vec th0 = theta();
    std::vector<Vec> covS(n);
    for (size_t k = 0; k < n; ++k) covS[k] = *cov[k];
    const Vec gS = *gammas, cS = *gammacov;
    const double s2S = *sigma2;
    bool accelerated = false, tried = false;
    // With accel 4 this falls on iterations 4, 8 and so on; the bound of 3 matters for accel 1 and
    // 2, as the ratio needs two earlier values of sigma2.
    if (accel > 0 && loop.t % accel == 0 && !retried && loop.t >= 3) {
      tried = true;
      const double den = s21 - s22;
      // sigma2 going 5, 3, 2 gives (2 - 3) / (3 - 5) = 0.5; if extrapolate leaves that ratio as it
      // is, sigma2 becomes 3 - 1 / 0.5 = 1.
      double ratio = (!s2est || den == 0.0) ? 0.0 : (*sigma2 - s21) / den;
      if (extrapolate(&ratio)) {
        accelerated = true;
        if (s2est) *sigma2 = s21 + (*sigma2 - s21) / (1.0 - ratio);
        bool fine = true;
        for (size_t k = 0; k < n && fine; ++k) fine = acceptablecov(order[k], cov[k]->data());
        if (!fine || !(*sigma2 > 0.0)) {
          // The extrapolation is refused: back to the matrices and sigma2 it started from.
          for (size_t k = 0; k < n; ++k) *cov[k] = covS[k];
          *sigma2 = s2S;
          accelerated = false;
        }
      }
    }
    if (!accelerated) plain(tried);
    const Vec thstart = theta();
    const double Lold = *loglik;
    const double L = step();
    std::vector<bool> ok(n);
    bool allok = true;
    for (size_t k = 0; k < n; ++k) {
      ok[k] = acceptablecov(order[k], cov[k]->data());
      allok = allok && ok[k];
    }
    if (allok && *sigma2 > 0.0 && std::isfinite(L) && (Lold == kNoLogLik || L >= Lold)) {
      *loglik = L;
    } else if (accelerated) {
      // A rejected extrapolation: every estimate, sigma2 included, back to where it started,
      // and the iteration again as a plain step.
      for (size_t k = 0; k < n; ++k) *cov[k] = covS[k];
      *sigma2 = s2S;
      *gammas = gS;
      *gammacov = cS;
      *loglik = Lold;
      // The second pass cannot extrapolate, so it is either accepted or goes to refused, and the
      // loop runs at most twice.
      retried = true;
      continue;
    } else {
      // A plain step: unacceptable estimates end the run; a lower likelihood alone is taken.
      refused(ok, L);
      *loglik = L;
    }
    // Shifted only once a pass is taken, so a redone iteration sees the same history; s2S is
    // sigma2 from before any extrapolation.
    s22 = s21;
    s21 = s2S;
    // The change this iteration made, for the confirmation of a stop.
    confirmation.record(thstart, theta(), !accelerated && th0 == thstart);
    Lprev = Lold;
    return *loglik;
  }
}

void CrossStep::converge(Loop& loop, double stopval) const {
  if (!stopnow(loop.L, Lprev, stopval, loop.t, loop.limit, confirmation, theta())) return;
  loop.stop = 1;
  loop.why = Stop::converged;
}

void CrossStep::install(Program& prog, double stopval, int policy, int& iterations) {
  // The lambdas hold this and a reference to iterations, so both must outlive the use of prog.
  prog.iterate = [this, &iterations](Loop& l) {
    const double L = iterate(l);
    iterations = l.t;
    return L;
  };
  prog.converge = [this, stopval](Loop& l) { converge(l, stopval); };
  prog.askstop = [](Loop& l) {
    askstopiter();
    l.stop = 1;
    l.why = Stop::keyboard;
  };
  prog.atlimit = [policy](Loop& l) {
    if (!l.stop && l.t == l.limit && wantmore(policy)) l.limit = raiselimit();
  };
  prog.update = [](Loop&) {};
}

}  // namespace veq::em
