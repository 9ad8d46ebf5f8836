// What a NOKT fit tells the listing while it runs, and the record it returns. Estimation holds a
// reference to a FitObserver and calls it; the driver hands it the report tables' observer made in
// results/ and, after the fit, hands the FitResults to results/. A method left as it stands here
// writes nothing, so a test can watch one event and ignore the rest.
#pragma once
#include <string>
#include <vector>

#include "common/report/fitsummary.h"
#include "common/run/fitobserver.h"
#include "nokt/model/fitdata.h"

namespace nokt {

class FitObserver : public veq::run::FitObserver {
 public:
  // The model in equation form, structure 0-4 (after the model's heading).
  virtual void modelsummary(const FitModel& model, int structure) {
    (void)model;
    (void)structure;
  }
  // The stop of a model's iterations (a iterations of at most limit) and the heading of its final
  // results, before their standard errors are computed.
  virtual void finalheading(int a, int limit) {
    (void)a;
    (void)limit;
  }
  // The final-results block of a model: the level-1 parameters, Tau, Delta, their standard errors
  // (est.phise, empty when not computable), correlations and the variance-covariance files.
  virtual void finalresults(const FitModel& model, int structure) {
    (void)model;
    (void)structure;
  }
  // The fixed-effects table from est.Gammas, est.gammacov and est.gammadf.
  virtual void fixedeffects(const FitModel& model) { (void)model; }
  // The deviance block of a model: its number of parameters and log-likelihood.
  virtual void modelfit(const FitModel& model, int nparams, double loglik) {
    (void)model;
    (void)nparams;
    (void)loglik;
  }
  // The hypothesis tests of the GAMMA lines.
  virtual void glht(const FitModel& model) { (void)model; }
  // The latent variable regression on the model just fitted (structure 0-4).
  virtual void lvr(const FitModel& model, int structure) {
    (void)model;
    (void)structure;
  }
  // A V_j that could not be inverted: tau(0), the Delta of the pass (T x T), as values and as
  // correlations, rows labelled with the occasion names.
  virtual void failedv(const FitModel& model, const double* delta) {
    (void)model;
    (void)delta;
  }
};

// What a fit returns to the driver for the reports that follow the last model.
struct FitResults {
  std::vector<veq::ModelFit> fits;  // the models fitted, in order
  bool structured = false;          // a structured model was fitted: the fits are compared
};

}  // namespace nokt
