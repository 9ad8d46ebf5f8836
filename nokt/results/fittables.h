// The report tables of the NOKT fits: the final results of each model (level-1 parameters, Tau,
// Delta, standard errors and correlations), the fixed effects, the model fit and the comparison
// of the fitted covariance structures.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/fitsummary.h"
#include "nokt/model/fitdata.h"

namespace nokt {

// Points the estimation's report hooks at the routines below.
void installfitreports();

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
// "Summary of Model Fit" of est.ModelFitList with the chi-square comparisons.
void printfitsummary(const FitModel& model);

}  // namespace nokt
