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
// The spatial dependence analyses of type 1 and type 2 (SPATCORRTYPE:) after the ordinary run:
// the fit, its residual files, then the working data of a non-linear run stopped short.
void spatcorr1();
void spatcorr2();

}  // namespace veq2
