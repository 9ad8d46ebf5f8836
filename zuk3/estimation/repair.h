// Repair of an unacceptable starting covariance matrix of ZUK3 (Tau, Delta1 or Delta2), or the
// dialogue the user asked for with code 5 (made 0 by the caller): off-diagonals to 0, values
// reset by hand (with the fixed effects and Sigma2), the automatic fix-up from a source matrix,
// or the end of the run.
#pragma once

namespace zuk3 {

// kind 1 Tau, 2 Delta1, 3 Delta2 (its label and DIAGONALIZE setting); code the FIXTAU:,
// FIXDELTA1: or FIXDELTA2: value; source the matrix whose diagonal seeds the automatic fix-up.
// Returns with an acceptable matrix (or the values the user entered) or ends the run (code 100).
void fixtau(int code, int order, double* matrix, const double* source, int kind);

}  // namespace zuk3
