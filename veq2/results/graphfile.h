// The graph-equation file: the fitted model for the front end's equation graphs (gammas, the
// distributions of the predictors, per-unit coefficients and residuals, the fitted values).
#pragma once
#include <vector>

#include "common/stats/graphstats.h"
#include "common/io/names.h"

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
// The percentile table and the mean and SD of a predictor (one copy in common/).
using veq::graphmeansd;
using veq::percentiletable;
// Writes the file named by GRAPHGAMMAS: whole, from the run's final estimates.
void writegraphfile();

}  // namespace veq2
