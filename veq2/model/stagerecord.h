// What one stage of a non-linear fit (Laplace-6, EM-Laplace, quadrature) leaves in the imputation
// state file, and what it leaves for the results when its fit returns.
#pragma once
#include <vector>

namespace veq2 {

struct StageRecord {
  int ok = 0;
  std::vector<double> T, taudisp, vals, gamma, Vg;  // T and Vg full (f x f, F x F)
};

// The end of a stage's fit: the residual files are due from the estimates it leaves (its own, or
// the PQL ones put back); then the stage's close writes its own files, hypothesis tests and state
// record.
struct StageEnd {
  bool ran = false;         // the stage ran (a model with random effects)
  bool fitted = false;      // it produced estimates of its own: their files and tests follow
  bool residfiles = false;  // RESFIL1: or RESFIL2: asks for residual files
  bool markresults = false; // the listing position of the results is taken at the close
};

}  // namespace veq2
