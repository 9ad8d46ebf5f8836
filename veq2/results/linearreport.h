// The listing's blocks of a linear two-level fit before its iterations: the units' OLS
// regressions (FULLOUTPUT:Y) and the least-squares estimates.
#pragma once

namespace veq2 {

// The table of the units' OLS coefficients (at most LEV1OLS: units).
void olsresults();
// The notes on the units without OLS estimates and on failed conditioning checks.
void olsnotes();
// The average OLS coefficient of every random coefficient.
void averageols();
// The least-squares block: sigma2, the fixed effects with least-squares sigma2, their robust
// table and the likelihood lines (FULLOUTPUT:Y).
void leastsquaresblock();

}  // namespace veq2
