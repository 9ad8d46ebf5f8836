// What the two repeated-measures programs report alike about their covariance structures: the
// "Summary of Model Fit" table that compares the fitted level-1 structures by their deviances, and
// the row writer of their variance-covariance files.
#pragma once
#include <cstdio>
#include <vector>

namespace veq {

// Covariance structure of the level-1 residuals.
enum CovStructure : int { kUnrestricted = 0, kHomogeneous = 1, kHeterogeneous = 2, kLogLinear = 3, kAutoregressive = 4 };

// One fitted model of the comparison table: its structure, number of parameters and deviance.
struct ModelFit {
  int structure = 0;
  int nparams = 0;
  double deviance = 0.0;
};

// The table of the models in the order fitted (at most three: unrestricted when fitted,
// homogeneous, the chosen structure) with their chi-square comparisons; nothing for one model.
void printfitsummary(const std::vector<ModelFit>& list);

// n values "%15.7lf ", a line break after every 60th but the last, and a final line break.
void writevec(FILE* fp, int n, const double* values);

}  // namespace veq
