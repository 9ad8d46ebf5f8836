// ZUK3's result tables: covariance matrices and correlations, fixed effects and ratios,
// variance components, hypothesis tests; the residual files after a fit.
#pragma once

namespace zuk3 {

// Points the hooks of fitreports at these routines.
void installfitreports();

}  // namespace zuk3
