// VEQZUK's result tables: covariance matrices and correlations, fixed effects and ratios,
// variance components, hypothesis tests; the residual files after a fit.
#pragma once

namespace veqzuk {

// Points the hooks of fitreports at these routines.
void installfitreports();

}  // namespace veqzuk
