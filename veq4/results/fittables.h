// VEQ4's result tables: covariance components, reliabilities, fixed effects, variance
// components, model fit and hypothesis tests, written to the listing in text or HTML. The
// estimates come from est (veq4/model/estimstate.h), the labels and symbols from the run state.
#pragma once
#include "veq4/estimation/fitobserver.h"

namespace veq4 {

// VEQ4's observer of a fit: every table below, as the fit reaches it.
class Reports final : public FitObserver {
 public:
  void printnewtau(int ld, int rows, int isnew, int mark0, int cols, const double* T) override;
  void printnewtaubeta(int isnew, int mark0, int n, const double* T) override;
  void printnewtaugamma(int isnew, int mark0, int n, const double* T) override;
  void printtaucorr(int ld, int level, int n, const double* T) override;
  void printreliab(int n, const double* rel, int level) override;
  void printoutcome(const int* dfs, int kind) override;
  void printfixedeffects(const int* dfs) override;
  void printvarcomp(int level, int n, long m0, long m1, long m2, const int* k1, const int* k2, const int* k3,
                    const double* T, const double* chi2, double s2) override;
  void printmodelfit(double loglik) override;
  void glht(double* w) override;
};

// TauPi (T with leading dimension ld, rows x cols) with the random level-1 coefficients' labels;
// isnew writes "New " before the name, mark0 the starting-value mark "(0)".
void printnewtau(int ld, int rows, int isnew, int mark0, int cols, const double* T);
// TauBeta (n x n) in blocks of at most six columns, each block with all rows.
void printnewtaubeta(int isnew, int mark0, int n, const double* T);
// TauGamma (n x n) likewise, with three label rows.
void printnewtaugamma(int isnew, int mark0, int n, const double* T);
// T (level 1 TauPi, 2 TauBeta, 3 TauGamma) as correlations T(i,j) / sqrt(T(i,i) T(j,j)).
void printtaucorr(int ld, int level, int n, const double* T);
// The reliabilities of the n random coefficients of level 1, 2 or 3.
void printreliab(int n, const double* rel, int level);

// The fixed-effects table of est.gammas with standard errors sqrt(sigma2 * gamcov(i,i)):
// kind 3 least squares, 1 final (or the current macro iteration); dfs p values then p flags.
void printoutcome(const int* dfs, int kind);
// A non-linear run's odds ratios (event-rate ratios) exp(gamma) with 95% intervals.
void printfixedeffects(const int* dfs);
// The variance components of level 1 (TauPi, with sigma2 s2), 2 (TauBeta) or 3 (TauGamma) with
// their chi-square tests on m0 - m1*k1[j] - m2*k2[j] - k3[j] (level 1), m0 - m1*k1[j] - k2[j]
// (level 2) or m0 - k1[j] (level 3) degrees of freedom.
void printvarcomp(int level, int n, long m0, long m1, long m2, const int* k1, const int* k2, const int* k3,
                  const double* T, const double* chi2, double s2);
// Deviance -2 loglik, the number of estimated parameters and the DEVIANCE:/DF: comparison.
void printmodelfit(double loglik);
// The user's hypotheses on est.gammas with the whole covariance in est.gamcov (scaled by sigma2
// by the caller); w is the caller's work triple of the matrix inversion, left as it is.
void glht(double* w);

}  // namespace veq4
