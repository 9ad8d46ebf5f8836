// The graph-equation file: the fitted model for the front end's equation graphs (gammas, the
// distributions of the predictors, per-unit coefficients and residuals, the fitted values).
#pragma once
#include <vector>

#include "common/names.h"

namespace veq2 {

// Copies of the level-1 model arrays and names as the first pass has them (a non-linear run
// changes them to its working layout), and whether that pass deleted missing data.
struct GraphFirstPass {
  int kept = 0;
  int n1 = 0;
  int deletenow = 1;
  std::vector<int> l1sel, l1centre, l1delbasis;
  std::vector<veq::VarName13> l1names;
};
extern GraphFirstPass graphfirst;

// Keeps the first-pass copies (the driver calls it as an analysis begins, GRAPHGAMMAS: set).
void graphkeepfirstpass();
// Entry p (0..99) = v[floor(p n / 100)], entry 100 = v[n - 1], of n values sorted ascending;
// 101 zeros when n is 0.
void percentiletable(const double* v, long n, double* table);
// mean = sum / n; SD = sqrt((sumsq - n mean^2) / (n - 1)) when that sum is positive and n >= 2,
// else 0 (both 0 when n is 0).
void graphmeansd(const double* v, long n, double& mean, double& sd);
// Writes the file named by GRAPHGAMMAS: whole, from the run's final estimates.
void writegraphfile();

}  // namespace veq2
