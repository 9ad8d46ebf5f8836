// The estimates of a four-level fit and what the estimation leaves for the report, the residual
// files and the graph file: the fixed effects with their unscaled covariance, the three
// covariance matrices, the statistics of the final estimates, the higher-level data of the run
// and the per-unit posterior results kept after the last iteration.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq4 {

// Sizes of the fit: p fixed effects; q1, q2, q3 the orders of TauPi, TauBeta, TauGamma; K1..K4
// the variables of a level-1 record and of a level-2, level-3, level-4 unit; N1 level-1 records
// used (counted by each data pass), N2..N4 units.
struct FitSizes {
  int p = 0, q1 = 0, q2 = 0, q3 = 0;
  int K1 = 0, K2 = 0, K3 = 0, K4 = 0;
  long N1 = 0, N2 = 0, N3 = 0, N4 = 0;
};

// The estimates (column-major matrices) and their statistics.
struct EstimationState {
  std::vector<double> gammas;       // p
  std::vector<double> gamcov;       // p x p: covariance of gammas divided by sigma2
  double sigma2 = 0.0;
  std::vector<double> taupi, taubeta, taugamma;  // q1 x q1, q2 x q2, q3 x q3
  double loglik = 0.0;
  int iterations = 0;
  // Degrees of freedom of the fixed effects: p values, then p approximation flags.
  std::vector<int> df;
  // Reliabilities and chi-squares per level (0: level 2, 1: level 3, 2: level 4) with the units
  // they were computed from.
  std::vector<double> reliab[3], chisq[3];
  long relunits[3] = {}, chiunits[3] = {};
  // Run state the tables read: the first macro iteration of a non-linear run is running.
  int firstmacro = 0;
  int macroiter = 0;
  // The fixed effects the last macro iteration of a non-linear run started from (p values).
  std::vector<double> startgammas;
};

// The higher-level data read once per run (after centring) and the nesting of the units, in MDM
// order. IDs: numeric (idnum) or character (idtext, 12 characters) by the MDM header.
struct HigherData {
  std::vector<double> grandmeans;   // K1 + K2 + K3 + K4: level 1, then levels 2, 3, 4
  std::vector<double> l3data;       // N3 rows of K3
  std::vector<double> l4data;       // N4 rows of K4
  std::vector<double> l3idnum, l4idnum;
  std::vector<std::string> l3idtext, l4idtext;
  std::vector<int> l3per4;          // level-3 units in each level-4 unit (N4)
  std::vector<int> l2per3;          // level-2 units in each level-3 unit (N3)
};

// What the last iteration leaves for the residual and graph writers: per level-3 unit its
// posterior mean (l3eb, q2 each) and, with RESFIL3, its posterior covariance divided by sigma2
// (l3pv, q2 x q2); per level-4 unit its posterior mean (l4eb, q3) and G_l^-1 (l4pv, q3 x q3). The
// level-2 streams hold one record per level-2 unit in MDM order, rewound, as scratch files: l2eb
// (q1 doubles, the posterior mean r_j) whenever a residual or graph file is asked for; l2pv (q1 x q1
// doubles, its posterior covariance divided by sigma2) and l2unit (int32 record count, the unit's
// first ID: 8 bytes numeric or 13 bytes text, its K2 centred level-2 values) with RESFIL2. The
// work data file (workdataname, when workdatawritten) holds per level-2 unit an int32 record count,
// the centred records (count x K1 doubles) and the K2 level-2 values; it is written with
// GRAPHGAMMAS:. The level-1 extra values belong to a non-linear run.
struct PosteriorResults {
  std::vector<double> l3eb, l3pv, l4eb, l4pv;
  FILE* l2ebfile = nullptr;
  FILE* l2pvfile = nullptr;
  FILE* l2unitfile = nullptr;
  FILE* l1extrafile = nullptr;
  std::string workdataname;
  int workdatawritten = 0;
  // After the first rewrite of a non-linear run: the names of the rewritten level-1 columns
  // (slot 0 the intercept, then "NONLINWT", the outcome, "Z" and the kept predictors). The
  // MDM's own level-1 list stays as read: the RESFIL1 marks and the level-1 extra values refer
  // to it.
  std::vector<veq::VarName13> worknames;
};

extern FitSizes sizes;
extern EstimationState est;
extern HigherData higher;
extern PosteriorResults posterior;

// Every record of the estimation state back to its start.
void resetestimation();

}  // namespace veq4
