// Starting values, the EM iterations of the linear two-level model and the tests that steer them.
#pragma once
#include <vector>

#include "common/em/emdriver.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

// sigma2(0), T(0) (checked and corrected), from the least-squares and OLS results.
void startingvalues();
// The EM loop (restricted or full maximum likelihood); its listing goes to the observer. Returns
// why the iterations ended (est.stopflag and est.kbstopflag say it too).
veq::em::Stop emiterations();
// 1 when gamma and T changed by less than STOPMACRO: since the previous step.
int checkconverge();
// Reliability of each random coefficient at T: the mean over the units with an Ainv_j of
// T_aa / (T_aa + sigma2 Ainv_j,aa); n the number of those units.
std::vector<double> unitreliabilities(const std::vector<double>& T, long& n);
// Aitken extrapolation of T from its last three iterates; 1 when applied.
int accelstep(int f, double* T, double* ratio, const double* Tprev, const double* Tprev2);
// Full likelihood: GLS gamma at the final estimates and the standard errors of tau (est.tause)
// and sigma2 (est.sigma2se) from the information there; false when it is not available.
bool mltauinformation(double L, double Lprev);
// Previous-step copies of gamma and T compared by checkconverge.
extern std::vector<double> prevgamma, prevT;

}  // namespace veq2
