// The robust (sandwich) standard errors of the fixed effects in the listing and in gamvcr.dat.
#pragma once
#include <string>

namespace veq2 {

// Computes the robust dispersion (robustdispersion) and prints the robust table, its
// small-sample warning and the hypothesis tests on sigma2 R.
void robustse(int ls, const double* Vg, const std::string& outcomename);
// The gamma file layout of a robust dispersion: gamma, then sigma2 R.
void writerobustgamvc(const std::string& name, const char* mode);

}  // namespace veq2
