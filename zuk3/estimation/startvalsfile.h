// The starting-values file of ZUK3 (STARTVALS:): Sigma2, Tau ("#TAU"), Delta1 ("#DELTA1"),
// Delta2 ("#DELTA2") and the fixed effects ("#GAMMA"), read by the current model's orders.
#pragma once

namespace zuk3 {

// Reads the file named by STARTVALS: into the estimation state (sized here by the fit's
// orders). A fixed level-1 variance (FIXSIGMA2:) is kept whatever the file says. A missing
// header, too few fixed effects or an unusable value ends the run with code 100.
void readstartvals();

// Writes the current estimates to the file named by STARTVALS:, replacing it.
void writestartvals();

}  // namespace zuk3
