// ZUK2's result tables: covariance matrices and correlations, fixed effects and ratios,
// variance components, hypothesis tests; the graph-equation file and the residual files; as the
// observer the driver hands to the estimation.
#pragma once

#include "zuk2/estimation/fitreports.h"

namespace zuk2 {

class ReportObserver final : public FitReports {
 public:
  void printnewtau(int entry, int kind, int isstart, int q, const double* matrix) override;
  void printtaucorr(int entry, int q, const double* matrix) override;
  void printoutcome(const int* df, const double* cov, double scale) override;
  void printfixedeffects(const int* df, const double* cov, double scale) override;
  void printvarcomp(int entry, int q, long units, const double* matrix, const double* chisq,
                    const int* fixedcounts) override;
  bool testshypotheses() const override { return true; }
  void glht(double* work) override;
  void writegraphfile() override;
  void writeresidfiles() override;
};

// The listing after the fit: a run of macro iterations ends it where its last one ended (a later
// one may have written less than the one before it).
void finishlisting(const FitResult& fit);

}  // namespace zuk2
