// The estimation state of a VEQZUK fit: the sizes of the run and the estimates with what the
// report tables and the residual files read after the fit.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veqzuk {

// Sizes of a run: n1 level-1 variables, N1 records, N2 level-2 units, Nr rows, Nc columns;
// F fixed effects; q2, qr and qc random effects of level 2, rows and columns.
struct FitSizes {
  int n1 = 0;
  long N1 = 0, N2 = 0, Nr = 0, Nc = 0;
  int F = 0, q2 = 0, qr = 0, qc = 0;
};

struct EstimationState {
  std::vector<double> Gammas;  // F
  double Sigma2 = 0.0;
  std::vector<double> Tau;    // q2 x q2 (level 2)
  std::vector<double> Omega;  // qr x qr (rows)
  std::vector<double> Delta;  // qc x qc (columns)
  double LogLik = 0.0;
  int iterations = 0;
  std::vector<double> GammaCov;  // F x F, (X'V^-1 X)^-1 divided by Sigma2
  int stopkind = 0;              // 0 iteration limit, 1 converged, 2 stopped from the keyboard
  // What the residual files read after the fit, all column-major, in MDM unit order: per unit
  // its row, column and record count; the empirical Bayes effects of the units (q2 each), rows
  // (qr each) and columns (qc each) and their posterior covariance blocks (q2 x q2, qr x qr,
  // qc x qc each, already multiplied by Sigma2).
  std::vector<int> unitrow, unitcol, unitsize;
  std::vector<double> ueb, ucov, beb, bcov, ceb, ccov;
};

// The rest of what the residual files read, kept by the fit when a file was asked for, in MDM
// order: the IDs and values of the level-2 units (n2 each), rows and columns; per level-1
// record (units in order) its n1 values, its outcome (non-linear runs: the working variate)
// and its unweighted design rows of the fixed part (F), the unit (q2), row (qr) and column (qc)
// effects. In the macro iterations of a non-linear run after the first, the level-1 values are
// those of the working record (the PQL weight, the outcome, the working variate, the level-1
// predictors and, when it is none of them, the design weight), named by l1names, and l1chosen
// holds the level-1 variables of the level-1 file as slots of that list.
struct ResidData {
  std::vector<double> unitnumids, rownumids, colnumids;
  std::vector<std::string> unitcharids, rowcharids, colcharids;  // 12 places each
  std::vector<double> unitdata, rowdata, coldata;
  std::vector<double> l1values, outcome, xfixed, zunit, zrow, zcol;
  std::vector<veq::VarName13> l1names;  // empty: the MDM's level-1 names
  std::vector<int> l1chosen;
};

extern FitSizes sizes;
extern EstimationState est;
extern ResidData residdata;

// Clears the state before a fit.
void resetestimation();

}  // namespace veqzuk
