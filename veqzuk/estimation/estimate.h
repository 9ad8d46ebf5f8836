// VEQZUK's estimation: fits the model of the run state to runfiles.mdmfile, writes the
// iterations and results to the listing and returns to the driver; a failure ends the run through
// fatalexit.
#pragma once

namespace veqzuk {

void estimate();

// Called at the start of every micro iteration with its number when set: a Ctrl-C raised there
// reaches the iteration loop as one from the keyboard would.
extern void (*atiteration)(int t);

// The log-likelihood of the model of the run state at the parameters held in est (Gammas,
// Sigma2, Tau, Omega, Delta), from one pass over runfiles.mdmfile; with chisq the chi-square
// tables of the variance components at those parameters go to the listing as well.
double loglikelihoodat(bool chisq);

}  // namespace veqzuk
