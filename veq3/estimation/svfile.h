// The starting-values file of a three-level run: "#SIGMA2", "#TAUPI", "#TAUBETA", "#GAMMA".
#pragma once

namespace veq3 {

// Reads the file named by STARTVALS: into Sigma2, TauPi, TauBeta and Gammas (sized here from
// the model's P, Q and F).
void readstartvals();
// Writes TauPi, TauBeta and Gammas of the estimation with the given level-1 variance.
void writestartvals(double sigma2);

}  // namespace veq3
