// NOKT's model dialogue on the console: what the command file left open.
#pragma once

namespace nokt {

// The model (analysis type, outcome, level-1 and level-2 equations, constraints, centring, latent
// variable regression, hypotheses) and the output settings, each asked only when the command file
// did not give it; then the per-coefficient centring codes.
void modeldialogue();

}  // namespace nokt
