// The spatial dependence models: the two-level model refitted with random intercepts that follow
// a simultaneous autoregression u = rho W u + v on the row-scaled neighbour weights W.
#pragma once
#include <functional>
#include <vector>

#include "veq2/model/spatfit.h"

namespace veq2 {

// The spatial parameter and the posterior means u-hat (J MDM units) of the last spatial fit.
extern double spatrho;
extern std::vector<double> spatuhat;

// Before the ordinary data pass of a spatial run: keeps every analysed unit's records (after
// run-time deletion) and unit means for the spatial engines, alongside any other record hook.
// In a non-linear run only the MACROIT: limit is kept (the PQL macro iterations spend it).
void spatkeeprecords();

// Type 2: EM iterations with closed-form gamma and sigma2 and a damped Newton step for (tau, rho).
// report(k, last) is called after iteration k when the results are due (last: the final one);
// console: the console lines and marks are printed.
void spattype2(SpatFit& s, bool console, const std::function<void(int, bool)>* report = nullptr);
// Type 1: Fisher scoring of (gamma, rho, sigma2) with the innovations v = A u as random effects
// and an EM step for tau; leaves the same results (u-hat, Sigma_u, A^-1) as type 2.
void spattype1(SpatFit& s, bool console, const std::function<void(int, bool)>* report = nullptr);

// The working data of the next macro iteration of a non-linear spatial run from the fit's gamma,
// tau, sigma2 and u-hat (J MDM units), as the ordinary working data with u-hat_j in place of u_j.
void spatworkstep(const SpatFit& s);

// Covariance of gamma, (X'V^-1 X)^-1 (F x F, row-major), at the fit's current values.
std::vector<double> spatvgamma(const SpatFit& s);
// Average level-2 variance tau tr(R) / J and covariance tau (s - tr R) / (J (J - 1)), R = A^-1 A^-T.
void spataverages(const SpatFit& s, double& var, double& cov);

// Weighted fixed-effects covariance H B H. w1: the records' normalised weights (N), w2: the units'
// level-2 weights (J); all 1 in an unweighted run. The stacked data already carry the weighting
// (rows times sqrt(w1), the random design also divided by sqrt(w2)). P is the prior precision
// A'A / tau.
std::vector<double> spatgls(const SpatFit& s, const std::vector<double>& w1, const std::vector<double>& w2);

// What a spatial dependence analysis leaves for the results: the last fit and its engine, the
// chosen level-1 variables of its records (as writespatresid takes them) when the residual files
// are due, and whether working data from the fit follow them (macro iterations stopped short).
struct SpatResults {
  bool residfiles = false;
  int type = 2;
  SpatFit fit;
  std::vector<double> l1extra;
  bool workdata = false;
};
// The spatial dependence analysis of type 1 or 2 (SPATCORRTYPE:) after the ordinary run, its
// iterations reported through the fit's observer.
SpatResults spatanalysis(int type);

}  // namespace veq2
