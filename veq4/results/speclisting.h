// The specification section of VEQ4's listing: the run's specifications, the model in equation
// form (levels 1 to 4, the centring notes, the level-1 variance of a non-linear run and the mixed
// model), and the labels of the fixed effects and of the rows of the covariance matrices.
#pragma once

namespace veq4 {

// The labels of the fixed effects (labels.gammas), in the order of the fixed table.
void buildgammalabels();
// The specification block and the model summary, written to the listing after the run header;
// stores the coefficient numbers p, q, s in the level tables and builds the labels of the rows of
// tau(pi), tau(beta) and tau(gamma).
void writespecification();

}  // namespace veq4
