// VEQ3's observer of its fits: the listing's tables and notes and the result files, as the
// estimation reaches them (the run adds the listing of a phase's results: driver/iterlisting.h).
#pragma once
#include "veq3/estimation/fitobserver.h"

namespace veq3 {

class Reports : public FitObserver {
 public:
  void printtaupi(int kind, int showzero, int n, const double* tau) override;
  void printnewtau(int kind, int showzero, int n, const double* tau) override;
  void printtaucorr(int level, int n, const double* tau) override;
  void printreliab(int n, const double* rel, int level) override;
  void printoutcome(int n, const int* df, int kind, const double* v, const double* gamma, int ldv,
                    double scale) override;
  void robustse(int stage, const std::vector<double>& V, const std::vector<double>& gamma, double sigma2,
                std::vector<double>& out) override;
  void modelhypotheses() override;
  void tauvcnote(bool listingbreak) override;
  void gamvcusnote() override;
  void vcvnotetail(int F) override;
  NlReportLayout enginelayout() override;
  void enginetaucorr(int level, const double* tau) override;
  void enginenewtau(int kind, const double* tau) override;
  void enginereliab(int level, const double* rel) override;
  void enginefixed(int tablekind, const double* gamcov, const double* gamma) override;
};

// The run's one Reports.
Reports& reports();

}  // namespace veq3
