// What a NOKT fit is told: the model (occasions, the level-1 coefficients with their level-2
// equations, the covariance structure and the iteration settings) and every person's data in
// memory. The driver fills both from the MDM file and the model specification; the estimation
// reads nothing else. Variable numbers are slots of the name lists: slot 0 is the intercept
// (INTRCPT1 at level 1, INTRCPT2 at level 2), slots 1..n1 (1..n2) the variables.
#pragma once
#include <string>
#include <vector>

#include "common/multivariate/fitsettings.h"
#include "nokt/model/runstate.h"

namespace nokt {

// One level-1 coefficient of the model, in model order (the intercept first when there is one).
struct Level1Coef {
  int slot = 0;             // its level-1 variable (0: the intercept)
  int centring = 0;         // 0 none, 1 group mean, 2 grand mean
  bool random = true;       // false: its variance is fixed to zero
  std::vector<int> level2;  // the level-2 variable of each of its gammas, in order (0: INTRCPT2)
};

struct FitModel : veq::multivar::FitSettings {
  std::vector<Level1Coef> coefs;
  // ZFILE: the T x zcols design of the random level-1 coefficients, row after row (zcols 0: none).
  int zcols = 0;
  std::vector<double> zfile;
  int fixtaucode = 0;        // FIXTAU:
  // LVR: the role of each latent variable (1 outcome, 2 predictor, 0 ignored): one per occasion
  // for the unrestricted model, one per level-1 coefficient otherwise; empty: no regression.
  std::vector<int> lvrroles;
  // The row labels of the fixed-effects table, one pair per fixed effect: the label of its
  // level-1 coefficient (blank after the coefficient's first effect) and of its predictor.
  std::vector<std::string> fecoeflabels, fepredlabels;
};

// Every person's data, persons in MDM order, as the unit blocks hold it; then what the start-up
// of the fit builds from it.
struct UnitStore {
  long npersons = 0;                 // N
  std::vector<int> nrec;             // n_j, 1 <= n_j <= T
  std::vector<double> unitmeans;     // N rows of n1 person means of the level-1 variables
  // The records of all persons one after another: per record its T indicator values and its n1
  // level-1 values (the outcome among them).
  std::vector<double> indicvalues;
  std::vector<double> level1values;
  std::vector<double> level2values;  // N rows of n2 values

  // Built by the start-up, per person j in fixed-size blocks: the n_j outcome values (T slots),
  // X_j' (F x T, column-major, one column per record) and A_j' (T x T, one column per record).
  std::vector<double> outcome;
  std::vector<double> design;
  std::vector<double> indicators;
};

}  // namespace nokt
