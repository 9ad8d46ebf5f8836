// What the estimation writes while a fit runs, between its own steps: the covariance-component
// and fixed-effect tables of the least-squares, starting-value and heterogeneous blocks, the
// listing notes on the variance-covariance files, what the PQL passes keep for the result files
// and the residual files of the unit-specific phase. The driver points these at the report
// routines (installfitreports) before the first fit.
#pragma once
#include <vector>

#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

struct FitReports {
  // The TauPi and TauBeta tables (kind: estimates, standard errors, start values, averages), the
  // correlations of a tau and the reliabilities of a level.
  void (*printtaupi)(int kind, int showzero, int n, const double* tau) = nullptr;
  void (*printnewtau)(int kind, int showzero, int n, const double* tau) = nullptr;
  void (*printtaucorr)(int level, int n, const double* tau) = nullptr;
  void (*printreliab)(int n, const double* rel, int level) = nullptr;
  // A fixed-effects table; v n x n (ldv), variance of g = scale * v(g,g).
  void (*printoutcome)(int n, const int* df, int kind, const double* v, const double* gamma, int ldv,
                       double scale) = nullptr;
  // Robust covariance of the fixed effects (stage 1 least squares, 0 final), left in out.
  void (*robustse)(int stage, const std::vector<double>& V, const std::vector<double>& gamma, double sigma2,
                   std::vector<double>& out) = nullptr;
  // The tests of the user's hypotheses on the model-based covariance matrix.
  void (*modelhypotheses)() = nullptr;
  // The lines of the listing note on the variance-covariance files.
  void (*tauvcnote)(bool listingbreak) = nullptr;
  void (*gamvcusnote)() = nullptr;
  void (*vcvnotetail)(int F) = nullptr;
  // What a PQL pass keeps for the result files: the working outcome of the next record, the
  // fixed effects of the Laplace-6 or quadrature phase.
  void (*pqlkeepz)(double z) = nullptr;
  void (*pqlkeeplaplace)() = nullptr;
  void (*pqlkeepagq)() = nullptr;
  // RESFIL1: to RESFIL3: from the current estimates.
  void (*writeresidfiles)() = nullptr;
  // The row labels and table writers of the non-linear engines' reports.
  NlReportLayout (*enginelayout)() = nullptr;
};
extern FitReports fitreports;

}  // namespace veq3
