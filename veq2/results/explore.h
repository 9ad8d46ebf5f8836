// Exploratory looks at the data before a model is specified: univariate regressions within the
// level-2 units (exploremeans) and correlations of their coefficients with level-2 variables
// (exploreslopes). Both write to the console only and leave the model as it was.
#pragma once
#include <vector>

namespace veq2 {

void exploremeans();
void exploreslopes();
// Frees the work area of unit coefficients (J x n1) that exploremeans fills.
void freeexplore();

// Correlations of p variables over nobs observations (data observation-major: nobs rows of p
// values, missingval for missing), each pair over the observations where both are present.
// packed receives the lower triangle row by row with the standard deviations on the diagonal;
// paircount the pair counts. Returns 0, 33 when some correlation is not computable (its place
// holds bigval), 34 with fewer than two observations.
int paircorr(int p, long nobs, const double* data, std::vector<double>& packed, std::vector<long>& paircount);

}  // namespace veq2
