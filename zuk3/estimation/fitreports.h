// What the ZUK3 estimation reports while a fit runs and after it: the covariance matrices (as
// estimates or new values, and as correlations), the fixed-effect and ratio tables, the variance
// components and the hypothesis tests. The driver hands an engine the program's observer (made in
// results/); the engine's steps report to it through reports() while the fit runs. A report left
// as it stands here writes nothing. Matrices are column-major; labels and notation come from the
// run state. What the fit leaves for the residual files comes back in its FitResult.
#pragma once
#include <vector>

#include "common/run/fitobserver.h"
#include "zuk3/model/estimstate.h"

namespace zuk3 {

class FitReports : public veq::run::FitObserver {
 public:
  // entry 1 Tau (rows), 2 Delta1 (columns), 3 Delta2 (clusters); isnew prints "New ", isstart
  // the superscript "(0)" of starting values.
  virtual void printnewtau(int entry, int isnew, int isstart, int q, const double* matrix) {
    (void)entry, (void)isnew, (void)isstart, (void)q, (void)matrix;
  }
  virtual void printtaucorr(int entry, int q, const double* matrix, int stride) {
    (void)entry, (void)q, (void)matrix, (void)stride;
  }
  // df: p degrees of freedom, then p flags; the variance of fixed effect j is scale*cov(j,j).
  virtual void printoutcome(int type, const int* df, const double* cov, double scale) {
    (void)type, (void)df, (void)cov, (void)scale;
  }
  virtual void printfixedeffects(const int* df, const double* cov, double scale) { (void)df, (void)cov, (void)scale; }
  // Variance components of one matrix (entry as above).
  virtual void printvarcomp(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                            const double* matrix) {
    (void)entry, (void)fixedcounts, (void)chisq, (void)q, (void)units, (void)extra, (void)matrix;
  }
  // The user's hypotheses on est.Gammas with covariance cov (absolute units).
  virtual void glht(const double* cov) { (void)cov; }
};

// What a fit leaves for the driver to hand to results/ once it has ended: the final estimates
// the residual files read (RESFIL1:, RESROW:, RESCOL:, RESCLUS:) and what the fit kept of the
// records and units for them. Units in MDM order.
struct FitResult {
  bool residfiles = false;  // a residual file was asked for: the fields below hold its input
  std::vector<double> gammas;
  double sigma2 = 0.0;
  // The EB effects of the last E-step (q per unit) and their posterior covariance blocks (q x q
  // per unit, in units of sigma2) of the rows, columns and clusters.
  std::vector<double> roweffects, coleffects, cluseffects;
  std::vector<double> rowpostvar, colpostvar, cluspostvar;
  ResidSource resid;
};

// The record of the fit just ended, from est (what it kept for the residual files moves over).
FitResult fitresult();

// The observer of the fit under way: the one its engine was handed, a silent one outside a fit;
// ReportsBinding hands it to the fit's steps while it lives.
inline FitReports& reports() { return veq::run::BoundObserver<FitReports>::current(); }
using ReportsBinding = veq::run::BoundObserver<FitReports>::Binding;

}  // namespace zuk3
