// VEQZUK's model dialogue on the console: whatever the command file left open.
#pragma once

namespace veqzuk {

// The model: non-linear kind, outcome, the level-1, level-2, row and column equations, the
// constraints of the random effects, centring and deletion variables.
void modeldialogue();
// The output file's name when the command file did not give it.
void askoutputname();
// The multivariate hypotheses for the fixed effects (needs the fixed-effect labels).
void hypothesisdialogue();
// The residual files and their variables.
void residualdialogue();
// The package of the residual files (asked after the driver compacted their variable lists), the
// number of iterations and the title.
void closingquestions();

}  // namespace veqzuk
