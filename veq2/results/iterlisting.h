// The listing of the starting values and the iterations of the linear model.
#pragma once
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

// The STARTING VALUES block: sigma2(0) and T(0).
void liststartingvalues();
// The fixed effects at the starting values.
void liststartfixed();
// A tau (f x f) at which the iterations cannot go on, with its correlations when corr.
void listbadtau(int f, const double* T, bool corr);
// The results of an iteration.
void listiteration(const IterationResults& it);

}  // namespace veq2
