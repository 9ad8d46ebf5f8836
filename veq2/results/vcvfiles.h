// Variance-covariance files of the final estimates (PRINTVARIANCE-COVARIANCE:Y replaces, A appends).
#pragma once
#include <string>
#include <vector>

namespace veq2 {

// "tauvc.dat": T (f rows), the tau dispersion under full maximum likelihood with information,
// then sigma2 when it is estimated.
void writetauvc(const std::string& name, const char* mode);
// "gamvc.dat": gamma, then the F x F dispersion of gamma (Vg times sigma2).
void writegamvc(const std::string& name, const char* mode);
// Under PRINTVARIANCE-COVARIANCE: the files of a fit with f random effects: "tauvc.dat" (when f > 0),
// "gamvc.dat" and "gamvcr.dat" (the robust dispersion), each name appended to written.
void writefitvcvfiles(int f, std::vector<std::string>& written);
// The listing's list of the files this run wrote.
void printvcvlist(const std::vector<std::string>& written);

}  // namespace veq2
