// Starting values, the EM iterations of the linear two-level model and the tests that steer them.
#pragma once
#include <functional>
#include <vector>

#include "common/em/emdriver.h"

namespace veq2 {

// sigma2(0), T(0) (checked and corrected), from the least-squares and OLS results.
void startingvalues();
// The EM loop (restricted or full maximum likelihood); its listing goes to iterlisting. Returns
// why the iterations ended (est.stopflag and est.kbstopflag say it too).
veq::em::Stop emiterations();
// 1 when gamma and T changed by less than STOPMACRO: since the previous step.
int checkconverge();
// Reliability of each random coefficient at T: the mean over the units with an Ainv_j of
// T_aa / (T_aa + sigma2 Ainv_j,aa); n the number of those units.
std::vector<double> unitreliabilities(const std::vector<double>& T, long& n);
// Aitken extrapolation of T from its last three iterates; 1 when applied.
int accelstep(int f, double* T, double* ratio, const double* Tprev, const double* Tprev2);
// The iteration whose results the listing shows (the last, the closing one, or every one in
// debug mode); the estimates themselves are in est, the stop flags there and in settings.
struct IterationResults {
  int t = 0;            // the iteration
  bool linear = true;   // a linear model (no macro iterations)
  bool reml = true;     // restricted maximum likelihood
  bool s2est = true;    // sigma2 estimated
  double L = 0.0, Lprev = 0.0;  // log-likelihood of this and the previous iteration
};
// What the listing shows from inside the starting values and the iterations, set by the run
// before them (nothing when unset).
struct IterationListing {
  // tau at which the iterations cannot go on (f x f), with its correlations when corr.
  std::function<void(int f, const double* T, bool corr)> badtau;
  // The STARTING VALUES block (FULLOUTPUT:Y): sigma2(0) and T(0).
  std::function<void()> startingvalues;
  // The fixed effects at the starting values (FULLOUTPUT:Y, first iteration).
  std::function<void()> startfixed;
  // The results of an iteration.
  std::function<void(const IterationResults&)> results;
};
extern IterationListing iterlisting;
// Full likelihood: GLS gamma at the final estimates and the standard errors of tau (est.tause)
// and sigma2 (est.sigma2se) from the information there; false when it is not available.
bool mltauinformation(double L, double Lprev);
// Previous-step copies of gamma and T compared by checkconverge.
extern std::vector<double> prevgamma, prevT;

}  // namespace veq2
