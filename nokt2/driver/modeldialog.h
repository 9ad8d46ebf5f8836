// NOKT2's model dialogue on the console: what the command file left open.
#pragma once

namespace nokt2 {

// The model (analysis type, outcome, the level-1, level-2 and level-3 equations, constraints,
// centring, hypotheses) and the output settings, each asked only when the command file did not
// give it; then the term counts, the per-coefficient centring codes and the labels.
void modeldialogue();

}  // namespace nokt2
