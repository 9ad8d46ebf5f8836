// The residual files and the graph-equation file of a multinomial or ordinal run, written after
// its last macro pass from the final estimates, the per-unit products of that pass and its
// working data (the category indicators and fitted probabilities of every record).
#pragma once
#include <vector>

#include "veq3/results/resid3.h"
#include "veq3/results/unitcalc3.h"

namespace veq3 {

// The residual writers' description of the model with its categories: C, the category labels,
// and in a multinomial run the category of every coefficient and random effect.
ResidModel3 catresidmodel();

// The per-unit quantities of every level-3 unit with records, in MDM order; with records, every
// level-2 unit also carries the indicators and probabilities of its records from the working
// data and, when RESFIL1 asks for level-1 variables, their MDM values.
std::vector<Level3UnitData> catunits(bool records);

// RESFIL1: to RESFIL3: of a category run; nothing when none is on.
void writecatresidfiles();
// The GRAPHGAMMAS: file of a category run; nothing when no graph file is named.
void writecatgraphfile();
// The variance-covariance files of the last pass and their note in the listing.
void catvcvfiles();

}  // namespace veq3
