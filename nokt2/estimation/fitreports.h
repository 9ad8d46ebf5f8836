// What the NOKT2 estimation writes through the report routines while a fit runs and after it. The
// driver points these at the report tables before the fit; a hook left empty writes nothing.
// The estimates themselves are in est (nokt2/model/estimstate.h): the hooks read them there.
#pragma once
#include <string>

#include "nokt2/model/fitdata.h"

namespace nokt2 {

struct FitReports {
  // After every iteration of a model (structure 0-4): the log-likelihood lines, the stop message
  // and, when resultsblockdue() holds, the final-results block from est (standard errors in
  // est.phise, empty when the information was not computable) with the variance-covariance
  // files.
  void (*printiterresults)(const FitModel& model, int iteration, int structure) = nullptr;
  // The D matrix (T x T) labelled with the occasion names; zero: the "(0)" mark of starting
  // values; isnew: the "New " prefix.
  void (*printnewtau)(const FitModel& model, bool zero, bool isnew, const double* matrix) = nullptr;
  // A q x q matrix of the random betas titled with prefix and the tau(beta) title; zero: "(0)".
  void (*printnewtaubeta)(const FitModel& model, bool zero, const double* matrix, const char* prefix) = nullptr;
  // An n x n matrix as correlations under title; labelkind 1 occasions (D), 2 random betas
  // (tau(beta)), 3 est.coeflabels (tau(pi)).
  void (*printtaucorr)(const FitModel& model, int n, const double* matrix, const char* title, int labelkind) = nullptr;
  // The fixed-effects table from est.Gammas, est.gammacov and est.gammadf.
  void (*printfixedeffects)(const FitModel& model) = nullptr;
  // The hypothesis tests of the GAMMA lines.
  void (*glht)(const FitModel& model) = nullptr;
  // The deviance block of a model: its number of parameters and log-likelihood.
  void (*printmodelfit)(const FitModel& model, int nparams, double loglik) = nullptr;
  // GRAPHGAMMAS: from the final estimates and the graph values of units.
  void (*writegraphfile)(const FitModel& model, const UnitStore& units) = nullptr;
  // The "Summary of Model Fit" table of est.ModelFitList.
  void (*printfitsummary)(const FitModel& model) = nullptr;
  // The model in equation form, structure 0-4 (after the model's heading).
  void (*printmodelsummary)(const FitModel& model, int structure) = nullptr;
};
extern FitReports fitreports;

}  // namespace nokt2
