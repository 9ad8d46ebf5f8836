// The tables of a heterogeneous level-1 variance fit.
#pragma once

namespace veq2 {

// The table of the variance model; fills hetl1.tause (first element missingval when the
// information of (vech T, alpha) is singular).
void printl1varmodel(int P);
// The heterogeneous parts of a pass's results block: the variance-model table and the comparison
// with the homogeneous fit (L the log-likelihood of the pass). Returns 1 when hetl1.tause holds
// standard errors of T.
int hetl1report(double L);

}  // namespace veq2
