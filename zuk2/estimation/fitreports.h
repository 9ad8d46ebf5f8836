// What the ZUK2 estimation writes while a fit runs and after it: the covariance matrices (as
// estimates, standard errors or new values, and as correlations), the fixed-effect and ratio
// tables, the variance components, the hypothesis tests and the graph-equation file. The driver
// points these at the report routines (installfitreports) before the fit; a hook left empty
// writes nothing. Matrices are column-major; labels and notation come from the run state.
#pragma once

namespace zuk2 {

struct FitReports {
  // entry 1 TauRows, 2 TauCols; kind 0 estimate, 1 standard errors, 2 new values.
  void (*printnewtau)(int entry, int kind, int isstart, int q, const double* matrix) = nullptr;
  void (*printtaucorr)(int entry, int q, const double* matrix) = nullptr;
  // df: nf degrees of freedom, then nf flags; the variance of fixed effect j is scale*cov(j,j).
  void (*printoutcome)(const int* df, const double* cov, double scale) = nullptr;
  void (*printfixedeffects)(const int* df, const double* cov, double scale) = nullptr;
  // Variance components of one matrix: df of term k = units - fixedcounts[k].
  void (*printvarcomp)(int entry, int q, long units, const double* matrix, const double* chisq,
                       const int* fixedcounts) = nullptr;
  // The user's hypotheses on est.Gammas; the caller scales est.GammaCov by Sigma2 around it.
  void (*glht)(double* work) = nullptr;
  // GRAPHGAMMAS: from the final estimates.
  void (*writegraphfile)() = nullptr;
  // RESFIL1:, RESROW:, RESCOL: from the final estimates.
  void (*writeresidfiles)() = nullptr;
};
extern FitReports fitreports;

}  // namespace zuk2
