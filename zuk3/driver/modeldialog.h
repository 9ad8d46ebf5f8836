// The console dialogue of an analysis: every point the command file left open.
#pragma once

namespace zuk3 {

// The model (non-linear kind, outcome, level-1 predictors, the row, column and cluster terms,
// constraints, centring), weights, deletion, Z-structure and the listing's name.
void modeldialogue();
// The hypotheses, residual files, iterations and title (after the labels are built).
void outputdialogue();

}  // namespace zuk3
