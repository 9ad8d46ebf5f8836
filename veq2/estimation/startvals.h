// The starting-values file (STARTVALS:) and the correction of an unacceptable starting tau.
#pragma once

namespace veq2 {

// Reads sigma2, T (unless notau) and gamma from the file named by STARTVALS:.
void readstartvals(int notau);
// Writes sigma2, T (unless notau) and gamma to that file.
void writestartvals(int notau);
// Corrects T in place by the FIXTAU: rule; Tinv receives the inverse of the accepted T.
// Tref is the spread of the OLS estimates about their fitted fixed part.
void fixtau(double* Tinv, double* work, int f, double* T, const double* Tref);

}  // namespace veq2
