// Latent variable regression on the final model: some latent variables (the occasions' true
// scores of the unrestricted model, or the random level-1 coefficients) regressed on others,
// with the adjusted level-2 coefficients of the outcomes and delta-method standard errors.
#pragma once
#include <vector>

#include "nokt/model/fitdata.h"

namespace nokt {

struct LvrResult {
  bool ok = false;          // false: the predictors' covariance matrix could not be inverted
  int no = 0, np = 0, f = 0;
  std::vector<int> outcomes, predictors;  // latent variables (indices into M) by role
  std::vector<int> level2;                // the used level-2 variables (0: INTRCPT2), in order
  std::vector<double> B, seB;             // no x np (column-major)
  std::vector<double> Go, Gadj, Diff;     // no x f: original, adjusted, difference
  std::vector<double> seAdj, seDiff;      // no x f
  std::vector<double> VarOut;             // no x no: Var(o*)
  int df = 0;
};

// The regression from est (Delta or Tau, infoinv, Gammas, gammacov) for model.lvrroles.
LvrResult lvrcompute(const FitModel& model, int structure);
// The regression and its report in the listing.
void lvr(const FitModel& model, int structure);

}  // namespace nokt
