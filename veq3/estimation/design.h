// Design rows of the three-level model and the degrees of freedom of the fixed effects.
#pragma once
#include <vector>

#include "veq3/model/estimstate.h"
#include "veq3/mdm/mdmfile.h"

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

// Run-time deletion: per level-1 column 1 when a record holding the missing-value code there is
// left out of the analysis; empty when the run deletes nothing.
std::vector<int> deletionmarks();
// Moves the records of a block (cnt x n1) that run-time deletion keeps to its front, in order;
// the number kept.
int keeprecords(double* recs, int cnt, int n1, const std::vector<int>& marks);
// Mean of each level-2 variable over the current level-2 unit and the following level-2 units
// of the same level-3 unit (read ahead in the run's MDM file, whose position is restored).
void l3unitmeans(const UnitId& id3, const double* current, std::vector<double>& out);

}  // namespace veq3
