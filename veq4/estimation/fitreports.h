// What the estimation writes while a fit runs and after it: the covariance-component tables,
// the reliabilities, the fixed-effect, variance-component and model-fit tables, the hypothesis
// tests, the residual files and the graph file. The driver points these at the report routines
// (installfitreports, installresultfiles) before the fit; a hook left empty writes nothing.
// Matrices are column-major; the labels and symbols come from the run state (labels, notation),
// the estimates from est.
#pragma once

namespace veq4 {

struct FitReports {
  // TauPi (leading dimension ld, rows x cols); isnew writes "New ", mark0 the start-value mark.
  void (*printnewtau)(int ld, int rows, int isnew, int mark0, int cols, const double* T) = nullptr;
  void (*printnewtaubeta)(int isnew, int mark0, int n, const double* T) = nullptr;
  void (*printnewtaugamma)(int isnew, int mark0, int n, const double* T) = nullptr;
  // level 1 TauPi, 2 TauBeta, 3 TauGamma as correlations.
  void (*printtaucorr)(int ld, int level, int n, const double* T) = nullptr;
  void (*printreliab)(int n, const double* rel, int level) = nullptr;
  // The fixed-effects table of est.gammas with variances est.sigma2 * est.gamcov(i,i): kind 3
  // least squares, 1 final (or current macro iteration); dfs p values then p flags.
  void (*printoutcome)(const int* dfs, int kind) = nullptr;
  void (*printfixedeffects)(const int* dfs) = nullptr;
  // Variance components of level 1 (TauPi), 2 (TauBeta) or 3 (TauGamma) with their chi-squares;
  // degrees of freedom m0 - m1*k1[j] - m2*k2[j] - k3[j] (level 1), m0 - m1*k1[j] - k2[j]
  // (level 2), m0 - k1[j] (level 3).
  void (*printvarcomp)(int level, int n, long m0, long m1, long m2, const int* k1, const int* k2, const int* k3,
                       const double* T, const double* chi2, double s2) = nullptr;
  void (*printmodelfit)(double loglik) = nullptr;
  // The user's hypotheses on est.gammas; the caller scales est.gamcov by sigma2 around the call.
  void (*glht)(double* w) = nullptr;
  // RESFIL1: to RESFIL4: and GRAPHGAMMAS: from the final estimates.
  void (*writeresidfiles)() = nullptr;
  void (*writegraphfile)() = nullptr;
};
extern FitReports fitreports;

}  // namespace veq4
