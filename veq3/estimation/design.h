// Design rows of the three-level model and the degrees of freedom of the fixed effects.
#pragma once
#include "veq3/estimation/estimstate.h"

namespace veq3 {

// Fills terms from ModelIndexArrays (one equation set).
void deriveterms();
// A (P0 x Q0, column-major): row c holds, in the columns of the terms of coefficient c, 1.0 for
// INTRCPT2 and the unit's level-2 value otherwise.
void designrow(const double* level2values, double* A);
// W_k (Q0 x F): row q holds, in the columns of the fixed effects of term q, 1.0 for INTRCPT3
// and level-3 unit k's value (the table in memory, grand-mean centred where asked) otherwise;
// with gamma constraints the columns of the kept gammas, W(given) times the constraint matrix'.
void designrow3(int k, double* W);
// Degrees of freedom of the fixed effects (entries 0..F-1) and the fallback flags (F..2F-1),
// for N records, J level-2 and K level-3 units.
void fixeddf(long N, long J, long K, long N0, std::vector<int>& df);

}  // namespace veq3
