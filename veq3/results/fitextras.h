// What a linear three-level run adds to its final results on request: the tests of the user's
// hypotheses about the fixed effects (on the model-based and on the robust covariance matrix)
// and the latent variable regression on tau(beta), fed from the estimation state.
#pragma once
#include "veq3/results/lvr3.h"

namespace veq3 {

// The hypotheses of GAMMAk: (settings.hyprows, settings.contrasts, one weight per kept gamma)
// tested on v, the complete covariance matrix of the kept gammas (leading dimension ldv).
// Writes nothing when the run has no hypotheses.
void testhypotheses(const double* v, int ldv);
// The same tests of given gammas (the averages of a series) with their covariance v.
void testhypothesesat(const double* gamma, const double* v, int ldv);
// The same on the model-based matrix: gamcov times sigma2.
void modelhypotheses();
// The input of the latent variable regression: the roles of LVR-BETA: per random level-2
// coefficient, tau(beta), the inverse information, the gammas and their covariance.
Lvr3Input lvrinput();
// The latent-variable-regression tables into the listing (settings.lvr set).
void lvrtables();

}  // namespace veq3
