// The console dialogue that completes a ZUK2 model: it asks only for what the command file left
// out (a complete command file asks nothing).
#pragma once

namespace zuk2 {

// Before the output file: non-linear type, outcome, level-1 predictors and centring, the
// row-by-column equations, constraints, Z-structure, deletion; then the term counts.
void modeldialogue();
// After the report labels: hypothesis tests, residual files, iterations, title.
void outputdialogue();

}  // namespace zuk2
