// VEQ4's result files: the residual files RESFIL1: to RESFIL4: in every kind and the
// graph-equation file.
#pragma once
#include "veq4/estimation/estimate.h"

namespace veq4 {

// The result files a fit leaves, from its final estimates and posteriors.
void writeresultfiles(const FitResults& r);

}  // namespace veq4
