// VEQZUK's estimation: fits the model of the run state to runfiles.mdmfile, writes the
// iterations and results to the listing and returns to the driver what the residual files need;
// a failure ends the run through fatalexit.
#pragma once

#include "veqzuk/estimation/fitreports.h"

namespace veqzuk {

// The fit, reporting to observer.
FitResult estimate(FitReports& observer);

// The log-likelihood of the model of the run state at the parameters held in est (Gammas,
// Sigma2, Tau, Omega, Delta), from one pass over runfiles.mdmfile; with chisq the chi-square
// tables of the variance components at those parameters go to the observer bound (reports()).
double loglikelihoodat(bool chisq);

}  // namespace veqzuk
