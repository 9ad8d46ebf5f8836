// The analysis of a two-level model: the fit of the model's kind, then its results.
#pragma once

namespace veq2 {

// Attaches the program's observer (results/) to the fits, which report to it in the middle of
// their loops. estimate() and the run's start-up call it.
void setreporthooks();
void estimate();
// The whole fit of a Bernoulli, binomial or Poisson model: the linear pass, the unit-specific
// macro iterations and the population-average pass, each with its results.
void pqlestimate();
// The whole fit of a heterogeneous level-1 variance model: the homogeneous pass, then the
// weighting passes, each with its results.
void hetl1estimate();

}  // namespace veq2
