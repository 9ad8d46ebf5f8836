// VEQZUK's model dialogue on the console: whatever the command file left open.
#pragma once

namespace veqzuk {

// The model stretch: non-linear kind, outcome, the level-1, level-2, row and column equations,
// the constraints of the random effects, centring and deletion variables.
void modeldialogue();
// The output file's name when the command file did not give it.
void askoutputname();
// The hypothesis and output stretch (after the fixed-effect labels exist): hypotheses and the
// residual files; then, after the driver compacted the residual-file lists, outputdialogue2 asks
// the package, the number of iterations and the title.
void hypothesisdialogue();
void residualdialogue();
void outputdialogue2();

}  // namespace veqzuk
