// VEQ2's observer of its fits: the listing's tables and the imputation state records, as the
// fits reach them.
#pragma once
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

// Receives the calls of a fit through FitObserver and turns them into listing output and stage
// records. It declares no data of its own, so one object can serve successive fits. Each method is
// marked override, so a signature changed in the base stops compilation here instead of leaving a
// method that is never called.
class Reports final : public FitObserver {
 public:
  void glht(int F, const double* gamma, const double* V, int ld) override;
  // Lets a fit ask whether contrast rows were given at all: 1 if so, 0 if not.
  int havecontrasts() override;
  void appendstagerecord(const StageRecord& r) override;
  void printfixedeffects(const double* V, const double* gamma, int F, const int* df, int kind) override;
  void printmodelfit(double L, int spatial) override;
  void printnewtau(int f, int isnew, int zero, int symbol, int se, const double* M) override;
  void printtaucorr(int f, const double* T) override;
  void printreliab(int f, const double* rel) override;
  // Takes the leading dimension ld of V as glht does, which printfixedeffects does not.
  void printoutcome(const double* V, const double* gamma, int F, const int* df, int kind,
                    const std::string& outcomename, int ld) override;
  void printresultshead() override;
  void printvarcomp(int f, long Jsuf, const double* T, const double* chi, const int* k, double sigma2) override;
  void robustse(int ls, const double* Vg, const std::string& outcomename) override;
  void exploratorytable() override;
  void varcompchisq() override;
  void badtau(int f, const double* T, bool corr) override;
  void startingvalues() override;
  void startfixed() override;
  void iterationresults(const IterationResults& it) override;
  void spatiteration(const SpatIteration& it) override;
};

// The run's one Reports.
Reports& reports();

}  // namespace veq2
