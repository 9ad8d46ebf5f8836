// The listing's list of the variance-covariance files of a Bernoulli, binomial or Poisson fit.
#pragma once

namespace veq2 {

// The files written at the end of the population-average pass (tauvc.dat, the unit-specific and
// population-average gamma files, and the Laplace files that a stage wrote), with their format.
void printpqlvcvlist();

}  // namespace veq2
