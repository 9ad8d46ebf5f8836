// The report tables of the NOKT2 fits: the iteration lines and final-results block of each model
// (level-1 parameters, tau(pi), D, tau(beta), their standard errors and correlations, the
// variance-covariance files), the fixed effects and the hypothesis tests on them.
#pragma once
#include "nokt2/estimation/observer.h"
#include "nokt2/model/fitdata.h"

namespace nokt2 {

// The report tables as the observer of a fit.
class ReportObserver : public FitObserver {
 public:
  void modelsummary(const FitModel& model, int structure) override;
  void iterresults(const FitModel& model, int iteration, int structure) override;
  void newtau(const FitModel& model, bool zero, bool isnew, const double* matrix) override;
  void newtaubeta(const FitModel& model, bool zero, const double* matrix, const char* prefix) override;
  void taucorr(const FitModel& model, int n, const double* matrix, const char* title, int labelkind) override;
  void fixedeffects(const FitModel& model) override;
  void glht(const FitModel& model) override;
  void modelfit(const FitModel& model, int nparams, double loglik) override;
};

// The reports after the last model: the graph file (GRAPHGAMMAS) from the final estimates and,
// when structured models were fitted, the comparison of the fits.
void reportfit(const FitModel& model, const UnitStore& units, const FitResults& results);

// The report of iteration `iteration` of the model of kind `structure` (0-4): console and
// listing lines, the stop message and, when due, the final-results block with the
// variance-covariance files.
void printiterresults(const FitModel& model, int iteration, int structure);
// D (T x T) under the occasion names; zero adds "(0)", isnew the prefix "New ".
void printnewtau(const FitModel& model, bool zero, bool isnew, const double* matrix);
// The q x q tau(beta) under "prefix tau(beta)" in blocks of six columns.
void printnewtaubeta(const FitModel& model, bool zero, const double* matrix, const char* prefix);
// m_ij / sqrt(m_ii m_jj) of the n x n matrix (nothing for n = 1); labelkind 1 occasions,
// 2 random betas, 3 random level-1 coefficients.
void printtaucorr(const FitModel& model, int n, const double* matrix, const char* title, int labelkind);
void printfixedeffects(const FitModel& model);
// The Wald tests of the hypotheses of the GAMMA lines.
void glht(const FitModel& model);

}  // namespace nokt2
