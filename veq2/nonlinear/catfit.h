// The fit of a multinomial, ordinal or QORVA model: the multi-category data pass over the
// working records, the working data of the next macro iteration, and the macro loop.
#pragma once
#include <vector>

namespace veq2 {

// Design of one working record (h equation rows of Q values, row e at e * Q) from its P
// level-1 predictors: the intercept (1.0), the predictors, and for an ordinal or QORVA model
// the threshold of equation e (1.0 in the column of THOLD(e + 1)); multinomial equation sets
// each carry their own coefficients.
void catrecorddesign(const double* pred, double* X);

// The multi-category data pass: per unit G = sum X'WX, g = sum X'Wz and z'Wz over its working
// records, then the unit store, pooled sums and OLS estimates as in the single-outcome pass.
void catdatapass();

// Working data of the next macro iteration from gamma and the units' posterior means;
// macroiter is the number of the macro iteration just finished (the eta limit before the 8th).
void catworkdata(int macroiter);

// The whole fit (the estimation driver's pass loop of a multi-category run), up to the final
// estimates that the result files are written from.
void catestimate();

}  // namespace veq2
