// What VEQ2's fits report while they run: the tables of the listing and the imputation state
// records, as a fit reaches them (the result files are the driver's, from what a fit returns).
// The driver attaches the program's observer (results/) before the fits; a method left as it
// stands here reports nothing. Matrices are column-major.
#pragma once
#include <string>
#include <vector>

#include "common/run/fitobserver.h"
#include "veq2/model/spatfit.h"
#include "veq2/model/stagerecord.h"

namespace veq2 {

// The iteration whose results the listing shows (the last, the closing one, or every one in
// debug mode); the estimates themselves are in est, the stop flags there and in settings.
struct IterationResults {
  int t = 0;            // the iteration
  bool linear = true;   // a linear model (no macro iterations)
  bool reml = true;     // restricted maximum likelihood
  bool s2est = true;    // sigma2 estimated
  double L = 0.0, Lprev = 0.0;  // log-likelihood of this and the previous iteration
};

class FitObserver : public veq::run::FitObserver {
 public:
  // The user's hypotheses on gamma (F) with covariance V (leading dimension ld); whether there are any.
  virtual void glht(int F, const double* gamma, const double* V, int ld) { (void)F, (void)gamma, (void)V, (void)ld; }
  virtual int havecontrasts() { return 0; }
  // A stage record of the imputation state file.
  virtual void appendstagerecord(const StageRecord& r) { (void)r; }
  // The tables: fixed effects (odds ratios), model fit, tau and its correlations, reliabilities,
  // the fixed-effects table of an outcome, the results heading, the variance components.
  virtual void printfixedeffects(const double* V, const double* gamma, int F, const int* df, int kind) {
    (void)V, (void)gamma, (void)F, (void)df, (void)kind;
  }
  virtual void printmodelfit(double L, int spatial) { (void)L, (void)spatial; }
  virtual void printnewtau(int f, int isnew, int zero, int symbol, int se, const double* M) {
    (void)f, (void)isnew, (void)zero, (void)symbol, (void)se, (void)M;
  }
  virtual void printtaucorr(int f, const double* T) { (void)f, (void)T; }
  virtual void printreliab(int f, const double* rel) { (void)f, (void)rel; }
  virtual void printoutcome(const double* V, const double* gamma, int F, const int* df, int kind,
                            const std::string& outcomename, int ld) {
    (void)V, (void)gamma, (void)F, (void)df, (void)kind, (void)outcomename, (void)ld;
  }
  virtual void printresultshead() {}
  virtual void printvarcomp(int f, long Jsuf, const double* T, const double* chi, const int* k, double sigma2) {
    (void)f, (void)Jsuf, (void)T, (void)chi, (void)k, (void)sigma2;
  }
  // The robust standard errors (ls: of the least-squares stage), the exploratory table and the
  // chi-squares of the variance components.
  virtual void robustse(int ls, const double* Vg, const std::string& outcomename) {
    (void)ls, (void)Vg, (void)outcomename;
  }
  virtual void exploratorytable() {}
  virtual void varcompchisq() {}
  // The listing of the starting values and the iterations of the linear model: a tau (f x f) at
  // which the iterations cannot go on, with its correlations when corr; the STARTING VALUES
  // block (FULLOUTPUT:Y); the fixed effects at the starting values; the results of an iteration.
  virtual void badtau(int f, const double* T, bool corr) { (void)f, (void)T, (void)corr; }
  virtual void startingvalues() {}
  virtual void startfixed() {}
  virtual void iterationresults(const IterationResults& it) { (void)it; }
  // The results of an iteration of a spatial dependence fit.
  virtual void spatiteration(const SpatIteration& it) { (void)it; }
};

// The observer of the fits of this run (one that reports nothing until one is attached).
FitObserver& fitobserver();
// Attaches the observer of the run's fits (nullptr: none); it must outlive them.
void attachobserver(FitObserver* observer);

}  // namespace veq2
