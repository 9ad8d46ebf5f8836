// The data pass: reads every unit once, applies run-time deletion and centring, fills the unit
// work store and the pooled sums, and computes the least-squares estimates.
#pragma once
#include <functional>

namespace veq2 {

// Called by the data pass with each kept unit's records (n x n1, after run-time deletion) and
// its unit means; the non-linear working data are built from them.
using UnitRecordHook = std::function<void(int n, int n1, const double* recs, const double* means)>;
extern UnitRecordHook unitrecordhook;

// Sets up the model dimensions of the pass (Q, f, P, F and the coefficient maps).
void passdimensions();
// Reads the units and fills the store; removes empty units; sets N and J.
void datapass();
// Least-squares gamma(0), Vg0 and sigma2; c0; returns nothing, ends the run on failures.
// checkols: end the run (code 16) here when no unit has an OLS estimate; the linear driver
// checks after the table of the units' OLS regressions instead.
void leastsquares(bool checkols = true);

}  // namespace veq2
