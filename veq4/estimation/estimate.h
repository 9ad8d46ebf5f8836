// VEQ4's estimation engine: fits the model of the run, reporting to the observer it is handed,
// and returns what the result files need.
#pragma once
#include "veq4/estimation/fitobserver.h"

namespace veq4 {

// What a fit leaves for the result files: which of them the run asked for and the fit reached
// (the estimates and posteriors stand in est and posterior).
struct FitResults {
  bool residfiles = false;  // RESFIL1: to RESFIL4:
  bool graphfile = false;   // GRAPHGAMMAS:
};

// Called once per analysis after the listing's specification section; returns when every
// report is written, or ends the run through fatalexit. The posterior streams stay open for
// the result files until endfit().
FitResults estimate(FitObserver& observer);
// Closes and removes the posterior streams of the fit.
void endfit();

}  // namespace veq4
