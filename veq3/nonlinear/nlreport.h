// What the reports of the non-linear engines (Laplace-6, adaptive quadrature) take from the rest
// of the program.
#pragma once
#include <string>
#include <vector>

namespace veq3 {

// The tables of an engine's report that the results subsystem writes: the correlations of a tau
// (level 1 tau(pi), 2 tau(beta)), a tau(beta) table (kind 0 estimates, 1 standard errors), the
// reliabilities of a level (1 or 2), and the fixed effects of one table kind with their
// hypothesis tests. A method left as it stands here writes nothing.
class NlTables {
 public:
  virtual ~NlTables() = default;
  virtual void enginetaucorr(int level, const double* tau) { (void)level, (void)tau; }
  virtual void enginenewtau(int kind, const double* tau) { (void)kind, (void)tau; }
  virtual void enginereliab(int level, const double* rel) { (void)level, (void)rel; }
  virtual void enginefixed(int tablekind, const double* gamcov, const double* gamma) {
    (void)tablekind, (void)gamcov, (void)gamma;
  }
};

// What the report of an engine needs besides the estimates: the labels of the rows of TauPi and
// the fit's observer that writes the other tables (none: they are skipped).
struct NlReportLayout {
  std::vector<std::string> pinames;  // name of each random level-1 coefficient
  std::vector<int> pinumbers;        // its coefficient number
  std::string l1coef;                // the level-1 coefficient symbol
  std::string taupiname;             // the heading of TauPi
  NlTables* tables = nullptr;
};

// The variance-covariance files of a phase of the engines that the results write (writenlvcv):
// the tau file (when P > 0) and the gamma file of the estimates the phase ended with; printvcv 0:
// none are due, 1 new files, 2 appended.
struct NlVcvFiles {
  std::string taufile, gamfile;
  int printvcv = 0, P = 0, Q = 0, F = 0;
  std::vector<double> taupi, taubeta, taucov, gamma, gamcov;
};

// The TauPi layout of the report (T, P x P): one labelled row per random level-1 coefficient.
void nlpitable(int P, const double* T, const NlReportLayout& layout);
// "Standard errors of <TauPi heading>" and the standard errors se in the same layout.
void nlpisetable(int P, const double* se, const NlReportLayout& layout);

}  // namespace veq3
