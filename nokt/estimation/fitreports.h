// What the NOKT estimation writes through the report routines while a fit runs and after it. The
// driver points these at the report tables before the fit; a hook left empty writes nothing.
// The estimates themselves are in est (nokt/model/estimstate.h): the hooks read them there.
#pragma once
#include <string>
#include <vector>

#include "nokt/model/fitdata.h"

namespace nokt {

struct FitReports {
  // The model in equation form, structure 0-4 (after the model's heading).
  void (*printmodelsummary)(const FitModel& model, int structure) = nullptr;
  // The final-results block of a model after its heading: the level-1 parameters, Tau, Delta,
  // their standard errors (est.phise, empty when not computable), correlations and the
  // variance-covariance files.
  void (*printfinalresults)(const FitModel& model, int structure) = nullptr;
  // The fixed-effects table from est.Gammas, est.gammacov and est.gammadf.
  void (*printfixedeffects)(const FitModel& model) = nullptr;
  // The deviance block of a model: its number of parameters and log-likelihood.
  void (*printmodelfit)(const FitModel& model, int nparams, double loglik) = nullptr;
  // The hypothesis tests of the GAMMA lines.
  void (*glht)(const FitModel& model) = nullptr;
  // The latent variable regression on the model just fitted (structure 0-4).
  void (*lvr)(const FitModel& model, int structure) = nullptr;
  // A covariance matrix as correlations, rows labelled.
  void (*printtaucorr)(const char* title, int n, const double* matrix, const std::vector<std::string>& labels) = nullptr;
  // GRAPHGAMMAS: from the final estimates.
  void (*writegraphfile)(const FitModel& model, const UnitStore& units) = nullptr;
  // The "Summary of Model Fit" table of est.ModelFitList.
  void (*printfitsummary)(const FitModel& model) = nullptr;
};
extern FitReports fitreports;

}  // namespace nokt
