// What the reports of the non-linear engines (Laplace-6, adaptive quadrature) take from the rest
// of the program.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace veq3 {

// What the report of an engine needs besides the estimates: the labels of the rows of TauPi and
// the table writers of the results subsystem (printtaucorr, printnewtau, printreliab, and printoutcome with
// printfixedeffects and the hypothesis tests for one table kind). Writers left empty are skipped.
struct NlReportLayout {
  std::vector<std::string> pinames;  // name of each random level-1 coefficient
  std::vector<int> pinumbers;        // its coefficient number
  std::string l1coef;                // the level-1 coefficient symbol
  std::string taupiname;             // the heading of TauPi
  std::function<void(int kind, const double* tau)> printtaucorr;
  std::function<void(int kind, const double* tau)> printnewtau;
  std::function<void(int kind, const double* rel)> printreliab;
  std::function<void(int tablekind, const double* gamcov, const double* gamma)> printfixed;
};

// The TauPi layout of the report (T, P x P): one labelled row per random level-1 coefficient.
void nlpitable(int P, const double* T, const NlReportLayout& layout);
// "Standard errors of <TauPi heading>" and the standard errors se in the same layout.
void nlpisetable(int P, const double* se, const NlReportLayout& layout);

}  // namespace veq3
