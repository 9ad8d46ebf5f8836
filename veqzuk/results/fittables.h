// VEQZUK's result tables: covariance matrices and correlations, fixed effects and ratios,
// variance components, hypothesis tests; as the observer the driver hands to the estimation.
#pragma once

#include "veqzuk/estimation/fitreports.h"

namespace veqzuk {

class ReportObserver final : public FitReports {
 public:
  void printnewtau(int which, int isnew, int isstart, int q, const double* matrix) override;
  void printtaucorr(int which, int q, const double* matrix) override;
  void printoutcome(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas) override;
  void printfixedeffects(int p, const int* df, int kind, double sigma2, const double* cov,
                         const double* gammas) override;
  void printvarcomp(int level, int q, long n, long m1, long m2, const int* a, const int* b, const int* c,
                    double sigma2, const double* matrix, const double* chisq) override;
  void glht(int p, const double* gammas, const double* cov, int stride) override;
};

}  // namespace veqzuk
