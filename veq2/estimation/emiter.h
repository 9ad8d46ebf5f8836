// Starting values, the EM iterations of the linear two-level model and the tests that steer them.
#pragma once
#include <vector>

namespace veq2 {

// sigma2(0), T(0) (checked and corrected), from the least-squares and OLS results.
void startingvalues();
// The EM loop (restricted or full maximum likelihood) with its per-iteration report.
void emiterations();
// 1 when gamma and T changed by less than STOPMACRO: since the previous step.
int checkconverge();
// Aitken extrapolation of T from its last three iterates; 1 when applied.
int accelstep(int f, double* T, double* ratio, const double* Tprev, const double* Tprev2);
// Previous-step copies of gamma and T compared by checkconverge.
extern std::vector<double> prevgamma, prevT;

}  // namespace veq2
