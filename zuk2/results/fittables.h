// ZUK2's result tables: covariance matrices and correlations, fixed effects and ratios,
// variance components, hypothesis tests; and the graph-equation file.
#pragma once

namespace zuk2 {

// Points the hooks of fitreports at these routines.
void installfitreports();

}  // namespace zuk2
