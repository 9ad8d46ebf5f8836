// Model post-processing: what the engines and reports derive from the model arrays
// (coefficient and gamma names, labels, constraints, residual-file lists, kind of model).
#pragma once
#include <string>
#include <vector>

#include "common/report/modelhelpers.h"
#include "common/io/names.h"

namespace veq2 {

// Allocates the name lists (kind < 0: all three; 0: level 1; 1: level 2; 2: spatial) with the
// intercept names in slot 0.
void initintercepts(int kind);
// Moves entries b+1 .. n-1 up by one and blanks entry n-1 (one copy in common/).
using veq::dropname;
// constraintmat from constraincode: identity plus the group equalities, constrained-away rows
// removed; every member but the first of a group gets a negated code.
void constraintmatrix();
// l2centre[v] = -v for every level-2 variable used by a coefficient of the nsets sets.
void markcentered(int nsets);
// Steps after the model is complete: coefficient names, gamma codes and pairs, kind of model,
// constraint matrix, compacted residual-file lists and the number of random coefficients.
void postprocessmodel();
// The long gamma labels of the fixed-effects tables (needs the notation of the listing).
void makegammalabels();
// After the model summary: coefficient names of the random effects (multinomial, ordinal).
void summarycoefnames();

// Drops the labels and contrast columns of the constrained-away gammas and reduces ngammas.
void gammabookkeeping();

}  // namespace veq2
