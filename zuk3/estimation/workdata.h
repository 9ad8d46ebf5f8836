// The working data of the penalized quasi-likelihood macro iterations of a non-linear model,
// for both engines: the working weight, outcome and working outcome of each record from the
// linear predictor of the fit that just ended, the working layout of the level-1 data, and the
// estimates kept for the next macro iteration.
#pragma once
#include <vector>

#include "common/stats/family.h"
#include "zuk3/model/family.h"

namespace zuk3 {

// Level-1 columns of a record in the working layout; the predictors follow from kWorkFirstPred.
constexpr int kWorkWeight = 0, kWorkOutcome = 1, kWorkZ = 2, kWorkFirstPred = 3;

// One call of the working-data step: what the engine knows of the fit that just ended, and the
// largest outcome seen so far in this call.
struct WorkCall {
  bool first = false;            // the fit that just ended was the linear one
  bool justafterlinear = false;  // it was the first fit after the linear one
  int macro = 0;                 // its macro-iteration number
  double M = -1.0;               // running maximum of the outcome
  veq::OutcomeFamily fam = outcomefamily();
};

// Working weight w (capped), outcome y and working outcome z of one record.
struct WorkRecord {
  double w = 0.0, y = 0.0, z = 0.0;
};

// The working values of a record with outcome y at the linear predictor eta (the fitted value
// of the linear model in the first call); m the number of trials or the exposure (1 without).
// A logit predictor beyond +-30 is taken as +-2 up to macro iteration 7 and ends the run after.
WorkRecord workrecord(WorkCall& call, double eta, double y, double m);

// The level-1 columns (0-based, in the records as read) of the model's predictors, in order:
// the columns whose in-model flag is positive.
std::vector<int> workpredictors();

// Record in the working layout: w, y, z, then the predictors' values from the old record.
void workinglayoutrecord(const WorkRecord& r, const double* old, const std::vector<int>& predictors, double* out);

// After the first call: the level-1 name list (NONLINWT, the outcome, Z, the predictors), the
// level-1 selections, the model tables' level-1 variable numbers (found again by name), the
// level-1 residual-file selection, the level-1 count (3 + P) and the outcome (column of z).
void workinglayout(const std::vector<int>& predictors);

// End of every call: the estimates the next macro iteration starts from (SaveSigma2 takes the
// FIXSIGMA2: value in the first call when one is set).
void saveworkestimates(bool first);

// The level-1 variance of the outcome's distribution at its mean ybar (Bernoulli ybar(1 - ybar),
// Poisson ybar): sigma2 of the linear fit that opens a PQL run. An outcome whose mean allows
// none ends the run with its message in the listing.
double pqlvariance(double ybar);

// Macro iteration 2: the variance components of the linear fit taken from the scale of the
// outcome (mean ybar) to the scale of the link.
void scaletolink(double ybar);

// At the macro-iteration limit without convergence: the FIXSIGMA2/MACROIT policy raises the
// limit (remaining becomes 10000) or stops, with the warning in the listing when it asks for it.
// True: this macro iteration is the last.
bool atmacrolimit(int& remaining, bool& raised);

// The heading of a block of results: in a PQL run the linear or non-linear heading of the macro
// iteration, written over the previous macro iteration's results from listing position listpos
// (negative: none recorded); otherwise the iteration t.
void resultsheading(bool pql, int macro, long listpos, int t);

}  // namespace zuk3
