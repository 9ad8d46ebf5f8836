// What VEQ3's estimation reports while a fit runs, between its own steps: the covariance-component
// and fixed-effect tables of the least-squares, starting-value and heterogeneous blocks, the
// listing notes on the variance-covariance files, the results of a phase and the tables of the
// non-linear engines' reports. The driver attaches the program's observer before the first fit;
// a method left as it stands here reports nothing.
#pragma once
#include <vector>

#include "common/run/fitobserver.h"
#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

struct PhaseResults;

class FitObserver : public veq::run::FitObserver, public NlTables {
 public:
  // The TauPi and TauBeta tables (kind: estimates, standard errors, start values, averages), the
  // correlations of a tau and the reliabilities of a level.
  virtual void printtaupi(int kind, int showzero, int n, const double* tau) {
    (void)kind, (void)showzero, (void)n, (void)tau;
  }
  virtual void printnewtau(int kind, int showzero, int n, const double* tau) {
    (void)kind, (void)showzero, (void)n, (void)tau;
  }
  virtual void printtaucorr(int level, int n, const double* tau) { (void)level, (void)n, (void)tau; }
  virtual void printreliab(int n, const double* rel, int level) { (void)n, (void)rel, (void)level; }
  // A fixed-effects table; v n x n (ldv), variance of g = scale * v(g,g).
  virtual void printoutcome(int n, const int* df, int kind, const double* v, const double* gamma, int ldv,
                            double scale) {
    (void)n, (void)df, (void)kind, (void)v, (void)gamma, (void)ldv, (void)scale;
  }
  // Robust covariance of the fixed effects (stage 1 least squares, 0 final), left in out.
  virtual void robustse(int stage, const std::vector<double>& V, const std::vector<double>& gamma, double sigma2,
                        std::vector<double>& out) {
    (void)stage, (void)V, (void)gamma, (void)sigma2, (void)out;
  }
  // The tests of the user's hypotheses on the model-based covariance matrix.
  virtual void modelhypotheses() {}
  // The lines of the listing note on the variance-covariance files.
  virtual void tauvcnote(bool listingbreak) { (void)listingbreak; }
  virtual void gamvcusnote() {}
  virtual void vcvnotetail(int F) { (void)F; }
  // The results of a phase that its iterations reach (the last iteration, or every one in debug
  // mode).
  virtual void phaseresults(const PhaseResults& res) { (void)res; }
  // The row labels of the non-linear engines' reports (their other tables: the NlTables methods).
  virtual NlReportLayout enginelayout() { return {}; }
};

// The observer of the fits of this run (one that reports nothing until one is attached).
FitObserver& fitobserver();
// Attaches the observer of the run's fits (nullptr: none); it must outlive them.
void attachobserver(FitObserver* observer);

}  // namespace veq3
