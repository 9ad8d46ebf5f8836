// General linear hypothesis tests of the fixed effects: H0: C gamma = 0 by a Wald chi-square.
#pragma once

namespace veq2 {

// Every test of the run's contrast rows, with V the dispersion of gamma (not divided by sigma2,
// leading dimension ld). Prints into the listing.
void glht(int F, const double* gamma, const double* V, int ld);
// 1 when contrast rows were given.
int havecontrasts();

}  // namespace veq2
