// What the ZUK2 estimation reports while a fit runs and after it: the covariance matrices (as
// estimates, standard errors or new values, and as correlations), the fixed-effect and ratio
// tables, the variance components, the hypothesis tests, the graph-equation file and the residual
// files. The driver hands estimate() the program's observer (made in results/); a report left as
// it stands here writes nothing. Matrices are column-major; labels and notation come from the run
// state.
#pragma once

#include "common/run/fitobserver.h"

namespace zuk2 {

class FitReports : public veq::run::FitObserver {
 public:
  // entry 1 TauRows, 2 TauCols; kind 0 estimate, 1 standard errors, 2 new values.
  virtual void printnewtau(int entry, int kind, int isstart, int q, const double* matrix) {
    (void)entry, (void)kind, (void)isstart, (void)q, (void)matrix;
  }
  virtual void printtaucorr(int entry, int q, const double* matrix) { (void)entry, (void)q, (void)matrix; }
  // df: nf degrees of freedom, then nf flags; the variance of fixed effect j is scale*cov(j,j).
  virtual void printoutcome(const int* df, const double* cov, double scale) { (void)df, (void)cov, (void)scale; }
  virtual void printfixedeffects(const int* df, const double* cov, double scale) { (void)df, (void)cov, (void)scale; }
  // Variance components of one matrix: df of term k = units - fixedcounts[k].
  virtual void printvarcomp(int entry, int q, long units, const double* matrix, const double* chisq,
                            const int* fixedcounts) {
    (void)entry, (void)q, (void)units, (void)matrix, (void)chisq, (void)fixedcounts;
  }
  // Whether the user's hypotheses are reported (glht then runs on est.Gammas; the caller scales
  // est.GammaCov by Sigma2 around it).
  virtual bool testshypotheses() const { return false; }
  virtual void glht(double* work) { (void)work; }
  // GRAPHGAMMAS: from the final estimates.
  virtual void writegraphfile() {}
  // RESFIL1:, RESROW:, RESCOL: from the final estimates.
  virtual void writeresidfiles() {}
};

// What a fit leaves for the driver to hand to results/ once it has ended.
struct FitResult {
  bool macroiterations = false;  // a PQL or categorical run: its listing ends with its last macro iteration
  int stopkind = 0;              // as est.stopkind
  double loglik = 0.0;
};

}  // namespace zuk2
