// The report tables of the NOKT fits: the final results of each model (level-1 parameters, Tau,
// Delta, standard errors and correlations), the fixed effects, the model fit and the comparison
// of the fitted covariance structures.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/fitsummary.h"
#include "nokt/estimation/observer.h"
#include "nokt/model/fitdata.h"

namespace nokt {

// The report tables as the observer of a fit.
class ReportObserver : public FitObserver {
 public:
  void modelsummary(const FitModel& model, int structure) override;
  void finalheading(int a, int limit) override;
  void finalresults(const FitModel& model, int structure) override;
  void fixedeffects(const FitModel& model) override;
  void modelfit(const FitModel& model, int nparams, double loglik) override;
  void glht(const FitModel& model) override;
  void lvr(const FitModel& model, int structure) override;
  void failedv(const FitModel& model, const double* delta) override;
};

// The reports after the last model: the graph file (GRAPHGAMMAS) from the final estimates and,
// when structured models were fitted, the comparison of the fits.
void reportfit(const FitModel& model, const UnitStore& units, const FitResults& results);

// The model in equation form with the covariance form of the structure (0-4).
void printmodelsummary(const FitModel& model, int structure);
void printfinalresults(const FitModel& model, int structure);
void printfixedeffects(const FitModel& model);
void printfitmodelfit(const FitModel& model, int nparams, double loglik);
// A covariance matrix as correlations (nothing for n = 1).
void printtaucorr(const char* title, int n, const double* M, const std::vector<std::string>& labels);
// The tests of the hypotheses of the GAMMA lines on the fixed effects.
void glht(const FitModel& model);
// n values "%15.7lf " with a line break after every 60th (except the last) and at the end.
using veq::writevec;

}  // namespace nokt
