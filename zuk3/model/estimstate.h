// The estimation state of a ZUK3 fit (both engines): the sizes of the run, the estimates with
// their covariance, the values kept from one macro iteration to the next, the degrees of freedom
// of the fixed effects, and what the fit leaves for the report tables and the residual files.
#pragma once
#include <string>
#include <vector>

namespace zuk3 {

// Sizes of a run: n1 level-1 variables, N records (after run-time deletion), R rows, C columns,
// K clusters; p fixed effects, qrow, qcol and qclus random row, column and cluster effects.
struct FitSizes {
  int n1 = 0;
  long N = 0, R = 0, C = 0, K = 0;
  int p = 0, qrow = 0, qcol = 0, qclus = 0;
};

// What the residual files read of the data of a fit, filled by the engine's data pass when a
// residual file is requested. Units in MDM order; IDs numeric or 12-character as the MDM file
// holds them; unit variables as the analysis used them (centred where the model centres them).
struct ResidSource {
  std::vector<double> rownumids, colnumids, clusnumids;
  std::vector<std::string> rowcharids, colcharids, cluscharids;
  std::vector<double> rowdata, coldata, clusdata;      // n variables per unit
  std::vector<long> rowrecords, colrecords, clusrecords;  // level-1 records of each unit kept by the fit
  std::vector<int> colcluster;                          // each column's cluster
  // The level-1 records, row after row (rowrecords[r] of row r): column and cluster, the n1
  // values, the outcome (the working outcome of a non-linear run) and the design rows of the
  // fixed part and of the random row, column and cluster effects (unweighted).
  std::vector<int> reccol, recclus;
  std::vector<double> recvalues, recoutcome, recx, reczr, reczc, reczs;
  // The model of the fit lets a record's column (cluster) effect enter every later record of its
  // row as well.
  bool cumcols = false, cumclusters = false;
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
  ResidSource resid;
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
