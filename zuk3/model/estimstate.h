// The estimation state of a ZUK3 fit (both engines): the sizes of the run, the estimates with
// their covariance, the values kept from one macro iteration to the next, the degrees of freedom
// of the fixed effects, and what the fit leaves for the report tables and the residual files.
#pragma once
#include <vector>

namespace zuk3 {

// Sizes of a run: n1 level-1 variables, N records (after run-time deletion), R rows, C columns,
// K clusters; p fixed effects, qrow, qcol and qclus random row, column and cluster effects.
struct FitSizes {
  int n1 = 0;
  long N = 0, R = 0, C = 0, K = 0;
  int p = 0, qrow = 0, qcol = 0, qclus = 0;
};

// Matrices dense, symmetric, column-major.
struct EstimationState {
  std::vector<double> Gammas;    // p
  std::vector<double> GammaCov;  // p x p: the covariance of Gammas is Sigma2 * GammaCov
  double Sigma2 = 0.0;
  std::vector<double> Tau;       // qrow x qrow (rows)
  std::vector<double> Delta1;    // qcol x qcol (columns)
  std::vector<double> Delta2;    // qclus x qclus (clusters)
  double LogLik = 0.0;
  // Kept at the end of a macro iteration of a non-linear model.
  std::vector<double> SaveGammas, SaveTau, SaveDelta1, SaveDelta2;
  double SaveSigma2 = 0.0;
  // Degrees of freedom of the fixed effects: p values, then p level-1 flags.
  std::vector<int> df;
  int iterations = 0;
  // How the iterations ended: 1 small change in the likelihood, 2 stopped from the keyboard,
  // 0 the iteration limit.
  int stopkind = 0;
  // The sandwich (weighted or robust) covariance of Gammas in absolute units; empty otherwise.
  std::vector<double> RobustCov;
  // Empirical-Bayes effects of the last E-step (q values per unit, units in MDM order) and
  // their posterior covariance blocks (q x q per unit, in units of Sigma2), for the residual files.
  std::vector<double> RowEffects, ColEffects, ClusEffects;
  std::vector<double> RowPostVar, ColPostVar, ClusPostVar;
};

// The sampling weights of LEVEL1WEIGHT:, ROWWEIGHT: and CLUSTERWEIGHT:, each normalised to a
// mean of 1: one per kept level-1 record (all rows in file order), one per row that keeps a
// record, one per cluster. Empty when no weight variable is named.
struct SamplingWeights {
  std::vector<double> level1, row, cluster;
};

extern FitSizes sizes;
extern EstimationState est;
extern SamplingWeights weights;

// Clears the state before a fit.
void resetestimation();

}  // namespace zuk3
