// The listing of the results of a phase of the iterations.
#pragma once
#include "veq3/estimation/passes.h"

namespace veq3 {

// The final results of the homogeneous model at iteration res.n: the stop message, sigma2,
// tau(pi) and tau(beta) with their standard errors, correlations and reliabilities, the fixed
// effects, robust standard errors, the vcv files and the variance-component tests. True when the
// listing reached the tests (a pass that ends earlier, or no listing, gives false).
bool listfinalresults(const PhaseResults& res);
// The results for heterogeneous tau(pi) at iteration res.n.
void listhetresults(const PhaseResults& res);

}  // namespace veq3
