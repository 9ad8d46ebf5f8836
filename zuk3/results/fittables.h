// ZUK3's result tables: covariance matrices and correlations, fixed effects and ratios,
// variance components, hypothesis tests; as the observer the driver hands to the engines.
#pragma once

#include "zuk3/estimation/fitreports.h"

namespace zuk3 {

class ReportObserver final : public FitReports {
 public:
  void printnewtau(int entry, int isnew, int isstart, int q, const double* matrix) override;
  void printtaucorr(int entry, int q, const double* matrix, int stride) override;
  void printoutcome(int type, const int* df, const double* cov, double scale) override;
  void printfixedeffects(const int* df, const double* cov, double scale) override;
  void printvarcomp(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                    const double* matrix) override;
  void glht(const double* cov) override;
};

}  // namespace zuk3
