// What the ZUK3 estimation writes while a fit runs and after it: the covariance matrices (as
// estimates or new values, and as correlations), the fixed-effect and ratio tables, the variance
// components, the hypothesis tests and the residual files. The driver points these at the report
// and result-file routines (installfitreports) before the fit; a hook left empty writes nothing.
// Matrices are column-major; labels and notation come from the run state.
#pragma once

namespace zuk3 {

struct FitReports {
  // entry 1 Tau (rows), 2 Delta1 (columns), 3 Delta2 (clusters); isnew prints "New ", isstart
  // the superscript "(0)" of starting values.
  void (*printnewtau)(int entry, int isnew, int isstart, int q, const double* matrix) = nullptr;
  void (*printtaucorr)(int entry, int q, const double* matrix, int stride) = nullptr;
  // df: p degrees of freedom, then p flags; the variance of fixed effect j is scale*cov(j,j).
  void (*printoutcome)(int type, const int* df, const double* cov, double scale) = nullptr;
  void (*printfixedeffects)(const int* df, const double* cov, double scale) = nullptr;
  // Variance components of one matrix (entry as above).
  void (*printvarcomp)(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                       const double* matrix) = nullptr;
  // The user's hypotheses on est.Gammas with covariance cov (absolute units).
  void (*glht)(const double* cov) = nullptr;
  // RESFIL1:, RESROW:, RESCOL:, RESCLUS: from the final estimates.
  void (*writeresidfiles)() = nullptr;
};
extern FitReports fitreports;

}  // namespace zuk3
