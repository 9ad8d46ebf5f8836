// Report tables of the three-level fit (text or HTML by the listing's mode): the covariance
// components, reliabilities, fixed effects, variance-component tests, model fit, robust
// standard errors and the variance-covariance files.
#pragma once
#include <string>
#include <vector>

#include "veq3/model/estimstate.h"

namespace veq3 {

// Row labels of the random coefficients and the three labels of every fixed effect, made from
// the model (the model section of the listing makes the same texts for its own tables).
struct ResultLabels {
  std::vector<std::string> piname;   // name of random level-1 coefficient i
  std::vector<int> pinum;            // its coefficient number
  std::vector<std::string> beta1, beta2;  // level-1 coefficient and level-2 predictor names
  std::vector<int> betap, betaq;
  // A multinomial model (more than two unordered categories): per row the category label of its
  // equation and its coefficient numbers within that equation; empty in any other model.
  int multinomial = 0;
  std::vector<std::string> picat, betacat;
  std::vector<int> picatnum, betacatp;
  std::vector<std::string> gl1, gl2, gl3;  // per fixed effect; empty when not the group's first
  std::string outcome;
};
extern ResultLabels labels;
void makelabels();


void printtaupi(int kind, int showzero, int n, const double* tau);
void printnewtau(int kind, int showzero, int n, const double* tau);
void printtaucorr(int level, int n, const double* tau);
void printreliab(int n, const double* rel, int level);
// Fixed-effects table of the kind (1 final, 2 final robust, 3 least squares, 6 least squares
// robust); v n x n (ldv), variance of g = scale * v(g,g).
void printoutcome(int n, const int* df, int kind, const double* v, const double* gamma, int ldv, double scale);
// Odds ratios (event-rate ratios for a Poisson outcome) with 95% confidence intervals after a
// fixed-effects table of a non-linear run; the same arguments as printoutcome.
void printfixedeffects(int n, const int* df, int kind, const double* v, const double* gamma, int ldv, double scale);
void printvarcomp(int level, int n, int units, int units3, const int* na, const int* nb, const double* tau,
                  const double* chisq, double sigma2);
// Deviance, number of parameters (F + sigma2 + the two taus) and the DEVIANCE:/DF: comparison.
void printmodelfit(double L, long nparams);
// Robust covariance of the fixed effects with level-3 clusters; stage 1 least squares, 0 final.
// Leaves R (divided by sigma2) in out, first element missingval when unusable.
void robustse(int stage, const std::vector<double>& V, const std::vector<double>& gamma, double sigma2,
              std::vector<double>& out);
// "tauvc.dat" and "gamvc.dat"/"gamvcr.dat" (mode "w" or "a+") and the listing note.
void writevcvfiles(const char* mode);
// The closing lines of the listing note on the variance-covariance files: their format and, with
// more than 60 gammas, how their lines are split.
void vcvnotetail(int F);
// The listing lines naming tauvc.dat (ended by the listing's line break or a plain newline),
// gamvcus.dat and gamvcr.dat.
void tauvcnote(bool listingbreak);
void gamvcusnote();
void gamvcrnote();

}  // namespace veq3
