// What VEQ4's fit reports while it runs: the covariance-component tables, the reliabilities, the
// fixed-effect, variance-component and model-fit tables and the hypothesis tests, in the order
// the listing shows them. The driver hands estimate() the program's observer (results/); a
// method left as it stands here writes nothing, so that a test watches only what it needs.
// Matrices are column-major; the labels and symbols come from the run state, the estimates
// from est.
#pragma once
#include "common/run/fitobserver.h"

namespace veq4 {

class FitObserver : public veq::run::FitObserver {
 public:
  // TauPi (leading dimension ld, rows x cols); isnew writes "New ", mark0 the start-value mark.
  virtual void printnewtau(int ld, int rows, int isnew, int mark0, int cols, const double* T) {
    (void)ld, (void)rows, (void)isnew, (void)mark0, (void)cols, (void)T;
  }
  virtual void printnewtaubeta(int isnew, int mark0, int n, const double* T) {
    (void)isnew, (void)mark0, (void)n, (void)T;
  }
  virtual void printnewtaugamma(int isnew, int mark0, int n, const double* T) {
    (void)isnew, (void)mark0, (void)n, (void)T;
  }
  // level 1 TauPi, 2 TauBeta, 3 TauGamma as correlations.
  virtual void printtaucorr(int ld, int level, int n, const double* T) { (void)ld, (void)level, (void)n, (void)T; }
  virtual void printreliab(int n, const double* rel, int level) { (void)n, (void)rel, (void)level; }
  // The fixed-effects table of est.gammas with variances est.sigma2 * est.gamcov(i,i): kind 3
  // least squares, 1 final (or current macro iteration); dfs p values then p flags.
  virtual void printoutcome(const int* dfs, int kind) { (void)dfs, (void)kind; }
  virtual void printfixedeffects(const int* dfs) { (void)dfs; }
  // Variance components of level 1 (TauPi), 2 (TauBeta) or 3 (TauGamma) with their chi-squares;
  // degrees of freedom m0 - m1*k1[j] - m2*k2[j] - k3[j] (level 1), m0 - m1*k1[j] - k2[j]
  // (level 2), m0 - k1[j] (level 3).
  virtual void printvarcomp(int level, int n, long m0, long m1, long m2, const int* k1, const int* k2, const int* k3,
                            const double* T, const double* chi2, double s2) {
    (void)level, (void)n, (void)m0, (void)m1, (void)m2, (void)k1, (void)k2, (void)k3, (void)T, (void)chi2, (void)s2;
  }
  virtual void printmodelfit(double loglik) { (void)loglik; }
  // The user's hypotheses on est.gammas; the caller scales est.gamcov by sigma2 around the call.
  virtual void glht(double* w) { (void)w; }
};

}  // namespace veq4
