// What the VEQZUK estimation writes while a fit runs and after it: the covariance matrices (as
// estimates or new values, and as correlations), the fixed-effect and ratio tables, the variance
// components, the hypothesis tests and the residual files. The driver points these at the report
// and result-file routines (installfitreports) before the fit; a hook left empty writes nothing.
// Matrices are column-major unless a routine says otherwise; labels and notation come from the
// run state.
#pragma once

namespace veqzuk {

struct FitReports {
  // which: 0 tau (level 2), 1 omega (rows), 2 Delta (columns); isnew prints "New ", isstart the
  // "(0)" of starting values.
  void (*printnewtau)(int which, int isnew, int isstart, int q, const double* matrix) = nullptr;
  void (*printtaucorr)(int which, int q, const double* matrix) = nullptr;
  // df: p degrees of freedom, then p fallback flags; cov in units of sigma2.
  void (*printoutcome)(int p, const int* df, int kind, double sigma2, const double* cov,
                       const double* gammas) = nullptr;
  void (*printfixedeffects)(int p, const int* df, int kind, double sigma2, const double* cov,
                            const double* gammas) = nullptr;
  // level: 1 level 2, 2 rows, 3 columns; a, b, c: q ints each (b and c for level 1 only).
  void (*printvarcomp)(int level, int q, long n, long m1, long m2, const int* a, const int* b, const int* c,
                       double sigma2, const double* matrix, const double* chisq) = nullptr;
  // The user's hypotheses; cov already multiplied by sigma2, row stride p.
  void (*glht)(int p, const double* gammas, const double* cov, int stride) = nullptr;
  // Level-1, level-2, row and column residual files from the final estimates.
  void (*writeresidfiles)() = nullptr;
};
extern FitReports fitreports;

}  // namespace veqzuk
