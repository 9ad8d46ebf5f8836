// Penalized quasi-likelihood macro and micro iterations of Bernoulli, binomial and Poisson
// two-level models: the linear pass, the unit-specific macro iterations and the
// population-average pass.
#pragma once
#include <vector>

namespace veq2 {

// The macro counter, the population-average phase flag and the listing position of the
// current stage's results are the estimation state's macrocounter, popavphase and resultspos.
struct PqlState {
  int popavcount = 0;     // population-average passes begun
  int final = 0;          // the last pass has been reached
  double sigma2keep = 0.0;  // sigma2 of the previous macro iteration
  std::vector<double> usgamma;  // unit-specific gamma, T, Vg and sigma2 kept at convergence
  std::vector<double> usT, usVg;
  double ussigma2 = 0.0;
};
extern PqlState pql;

void resetpql();
// The MACROIT: limit is reached before convergence: by the iteration-limit policy (",Y" raises
// the limit to 10000 once, ",N" stops, otherwise the user is asked) either raises settings.macroit
// and returns false, or writes the listing's warning where due and returns true (stop).
bool macrolimitstop(bool& macroraised);
// The data pass and least squares of one pass of the working data (the unit source is in place).
void pqldatapassls();

}  // namespace veq2
