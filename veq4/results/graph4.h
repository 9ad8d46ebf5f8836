// VEQ4's graph-equation file ("GRVEQ4"): the fixed effects and, for the predictors of every
// level, their names, means, standard deviations and percentiles, from which the front end draws
// the fitted equations. It carries no per-unit data.
#pragma once

namespace veq4 {

// Writes the file GRAPHGAMMAS: names: the head, the fixed effects the last macro iteration started
// from (non-linear runs), the fixed effects, then the level-1 to level-4 blocks. The level-1 and
// level-2 values are read from the work file; one that ends early ends the run with code 4.
void writegraphfile();

}  // namespace veq4
