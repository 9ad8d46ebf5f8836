// The variance-covariance files of the non-linear engines: "tauvcl6.dat" and "gamvcl6.dat"
// (Laplace-6), "tauvcagq.dat" and "gamvcagq.dat" (adaptive quadrature).
#pragma once
#include <string>
#include <vector>

#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

// Writes the tau file (when P > 0): the P rows of TauPi, the Q rows of TauBeta ("%15.7lf "), then
// the (pp + qq) rows of taucov, the covariance of the packed taus; and the gamma file: the F gammas
// ("%15.7lf "), then the F rows of gamcov * sigma2 ("%15.7lE "). 60 values a line, every row ended
// by a newline. printvcv 1 writes the files anew, 2 appends to them.
void writenlvcv(const std::string& taufile, const std::string& gamfile, int printvcv, int P, int Q, int F,
                const std::vector<double>& taupi, const std::vector<double>& taubeta,
                const std::vector<double>& taucov, const std::vector<double>& gamma,
                const std::vector<double>& gamcov, double sigma2);

// The files an engine's phase left (nothing when none are due).
void writenlvcv(const NlVcvFiles& f);

}  // namespace veq3
