// VEQ4's result tables: covariance components, reliabilities, fixed effects, variance
// components, model fit and hypothesis tests, written to the listing in text or HTML.
#pragma once

namespace veq4 {

// Points the table hooks of fitreports at these routines.
void installfitreports();

}  // namespace veq4
