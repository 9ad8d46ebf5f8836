// The estimation state of a ZUK2 fit: the sizes of the run, the estimates with their covariance,
// the empirical-Bayes effects of rows and columns, the values kept from one macro iteration to
// the next, the sampling weights, and what the fit leaves for the report tables.
#pragma once
#include <vector>

namespace zuk2 {

// Sizes of a run: n1 level-1 variables, N1 records (after run-time deletion), Nrow row units,
// Ncol column units, nf fixed effects, qr random row effects, qc random column effects.
struct FitSizes {
  int n1 = 0;
  long N1 = 0, Nrow = 0, Ncol = 0;
  int nf = 0, qr = 0, qc = 0;
};

// Matrices column-major.
struct EstimationState {
  std::vector<double> Gammas;     // nf
  std::vector<double> GammaCov;   // nf x nf: the covariance of Gammas is Sigma2 * GammaCov
  double Sigma2 = 0.0;
  std::vector<double> TauRows;    // qr x qr
  std::vector<double> TauCols;    // qc x qc
  double LogLik = 0.0;
  std::vector<double> RowEffects; // qr per row unit
  std::vector<double> ColEffects; // qc per column unit
  std::vector<double> SaveGammas, SaveTauRows, SaveTauCols;
  double SaveSigma2 = 0.0;
  std::vector<double> Level1Weights, RowWeights;
  int iterations = 0;
  // Degrees of freedom of the fixed effects: nf values, then nf approximation flags.
  std::vector<int> df;
  // Run state the tables read: the first macro iteration of a two-category PQL run is running.
  int firstmacro = 0;
  // What the residual files read after the fit: per row unit the posterior covariance of its
  // effects (qr x qr), per column unit that of its effects (qc x qc), both in units of Sigma2;
  // the level-1 records of every column unit.
  std::vector<double> RowPostVar, ColPostVar;
  std::vector<long> ColRecords;
  // The sandwich covariance of Gammas of a weighted run (absolute units; empty otherwise).
  std::vector<double> WeightedCov;
  // How the iterations ended: 1 small change in the likelihood, 2 stopped from the keyboard,
  // 0 the iteration limit.
  int stopkind = 0;
};

// The level-1 data of the fit in memory, after run-time deletion and centring: per row unit its
// first record and record count, per record its column unit and its n1 values.
struct L1Store {
  std::vector<long> start;
  std::vector<int> count;
  std::vector<int> cols;
  std::vector<double> values;
  int n1 = 0;
  // PQL runs: per record the outcome as read, the trials or exposure (1 without) and, after the
  // first macro iteration, the working weight (the working outcome is in the outcome column).
  std::vector<double> pqly, pqltrials, pqlwt;
  // Multinomial and ordinal runs: the ncateq = K - 1 equations of every record and, per record,
  // four vectors of ncateq values: working outcome y*, linear predictor eta, category
  // indicators, probabilities.
  int ncateq = 0;
  std::vector<double> catwork;
};

extern FitSizes sizes;
extern EstimationState est;
extern L1Store l1data;

// The estimation state back to its start.
void resetestimation();

}  // namespace zuk2
