// What a NOKT2 fit tells the listing while it runs, and the record it returns. Estimation holds a
// reference to a FitObserver and calls it; the driver hands it the report tables' observer made in
// results/ and, after the fit, hands the FitResults to results/. A method left as it stands here
// writes nothing, so a test can watch one event and ignore the rest.
#pragma once
#include <vector>

#include "common/report/fitsummary.h"
#include "common/run/fitobserver.h"
#include "nokt2/model/fitdata.h"

namespace nokt2 {

class FitObserver : public veq::run::FitObserver {
 public:
  // The model in equation form, structure 0-4 (after the model's heading).
  virtual void modelsummary(const FitModel& model, int structure) {
    (void)model;
    (void)structure;
  }
  // After every iteration of a model (structure 0-4): the log-likelihood lines, the stop message
  // and, when resultsblockdue() holds, the final-results block from est (standard errors in
  // est.phise, empty when the information was not computable) with the variance-covariance files.
  virtual void iterresults(const FitModel& model, int iteration, int structure) {
    (void)model;
    (void)iteration;
    (void)structure;
  }
  // The D matrix (T x T) labelled with the occasion names; zero: the "(0)" mark of starting
  // values; isnew: the "New " prefix.
  virtual void newtau(const FitModel& model, bool zero, bool isnew, const double* matrix) {
    (void)model;
    (void)zero;
    (void)isnew;
    (void)matrix;
  }
  // A q x q matrix of the random betas titled with prefix and the tau(beta) title; zero: "(0)".
  virtual void newtaubeta(const FitModel& model, bool zero, const double* matrix, const char* prefix) {
    (void)model;
    (void)zero;
    (void)matrix;
    (void)prefix;
  }
  // An n x n matrix as correlations under title; labelkind 1 occasions (D), 2 random betas
  // (tau(beta)), 3 est.coeflabels (tau(pi)).
  virtual void taucorr(const FitModel& model, int n, const double* matrix, const char* title, int labelkind) {
    (void)model;
    (void)n;
    (void)matrix;
    (void)title;
    (void)labelkind;
  }
  // The fixed-effects table from est.Gammas, est.gammacov and est.gammadf.
  virtual void fixedeffects(const FitModel& model) { (void)model; }
  // The hypothesis tests of the GAMMA lines.
  virtual void glht(const FitModel& model) { (void)model; }
  // The deviance block of a model: its number of parameters and log-likelihood.
  virtual void modelfit(const FitModel& model, int nparams, double loglik) {
    (void)model;
    (void)nparams;
    (void)loglik;
  }
};

// What a fit returns to the driver for the reports that follow the last model.
struct FitResults {
  std::vector<veq::ModelFit> fits;  // the models fitted, in order
  bool structured = false;          // a structured model was fitted: the fits are compared
};

}  // namespace nokt2
