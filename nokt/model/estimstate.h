// The estimation state of a NOKT fit: sizes, the estimates of the unrestricted and structured
// models, the arrays of the Fisher steps and what the fits leave for the report.
// Matrices are dense and column-major unless a member says otherwise.
#pragma once
#include <string>
#include <vector>

#include "common/multivariate/mvmodel.h"
#include "common/report/fitsummary.h"
#include "nokt/model/fitdata.h"

namespace nokt {

using veq::ModelFit;

using veq::multivar::IterHistory;

struct EstimState {
  int ntime = 0;       // T
  int ngamma = 0;      // F
  int ncoef = 0;       // level-1 coefficients
  int nrandom = 0;     // r
  int nfixedcoef = 0;  // coefficients with their variance fixed to zero
  long N = 0;          // persons
  long N1 = 0;         // records
  std::vector<int> unitsizes;  // n_j
  std::vector<int> gammadf;    // F degrees of freedom

  std::vector<double> Gammas;    // F
  std::vector<double> gammacov;  // F x F, the covariance of Gammas
  std::vector<double> OccasionCov;  // Delta, T x T, both triangles equal
  std::vector<double> fullresid;    // N x T: Delta A_j' V_j^-1 (y_j - X_j gamma), person after person
  std::vector<double> vinvstore;    // N blocks of T x T: V_j^-1 in the leading n_j x n_j part
  double loglik2pi = 0.0;           // N1 ln(6.2831853)
  double loglik = 0.0;
  double prevloglik = 0.0;

  // The model being fitted by Fisher scoring: K parameters; derivmat (T^2 x K) holds vec of
  // dDelta/dtheta_k, element (t, t') of column k at (t*T + t')*K + k.
  int K = 0;
  std::vector<double> derivmat, infomat, infoinv, scorevec, stepvec;

  // Structured models: Z (T rows of r values, row after row), Tau (r x r), the level-1
  // parameters, Phi (the K covariance parameters, tau elements first) and the LOGLIN design
  // (T rows of nC values).
  std::vector<double> zmatrix;
  std::vector<double> Tau;
  double Sigma2 = 0.0;
  std::vector<double> sigma2t;  // T level-1 variances (HETL1VAR, LOGLIN)
  std::vector<double> alpha;    // nC + 1 (LOGLIN)
  double rho = 0.0;             // AUTOREG
  std::vector<double> Phi;
  std::vector<std::string> coeflabels;  // per random coefficient: "name,r<number>"
  std::vector<double> loglincov;
  int ntimevars = 0;            // nC

  // The pairs of occasions some person's records cover together (T x T flags, both triangles).
  std::vector<char> covered;

  // Standard errors of the K parameters at the final estimates (empty: not computable).
  std::vector<double> phise;

  int structure = 0;     // the model being fitted (0 unrestricted)
  int numit = 0;         // the iteration limit (may be raised to 10000 and stays so)
  int converged = 0;
  int userstop = 0;
  int phifailed = 0;     // the scoring steps of the structured model could not go on
  int iterations = 0;    // iterations of the model last fitted
  IterHistory history;
  std::vector<ModelFit> ModelFitList;
};

extern EstimState est;

// Clears the state before a fit.
void resetestimation();

}  // namespace nokt
