// The listing of the spatial dependence fits.
#pragma once
#include "veq2/model/spatfit.h"

namespace veq2 {

// The results of one iteration of the type-1 or type-2 engine (the heading, the log-likelihood
// and how the iterations ended, sigma2, tau and rho, the fixed effects, the model fit or the
// ratios of a non-linear run, the average level-2 variance and covariance of type 2).
void spatiterationreport(const SpatIteration& it);

}  // namespace veq2
