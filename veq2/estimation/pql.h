// Penalized quasi-likelihood macro and micro iterations of Bernoulli, binomial and Poisson
// two-level models: the linear pass, the unit-specific macro iterations and the
// population-average pass.
#pragma once
#include <vector>

namespace veq2 {

struct PqlState {
  int macro = 0;          // macro-iteration counter of the listing and console
  int popav = 0;          // population-average phase running
  int popavcount = 0;     // population-average passes begun
  int final = 0;          // the last pass has been reached
  long resultspos = -999; // listing position of the current stage's results (-999 none)
  double sigma2keep = 0.0;  // sigma2 of the previous macro iteration
  std::vector<double> usgamma;  // unit-specific gamma, T, Vg and sigma2 kept at convergence
  std::vector<double> usT, usVg;
  double ussigma2 = 0.0;
};
extern PqlState pql;

void resetpql();
// The whole fit of a Bernoulli, binomial or Poisson model (the estimation driver's pass loop).
void pqlestimate();
// Results heading of a non-linear run, written from resultspos.
void printresultshead();

}  // namespace veq2
