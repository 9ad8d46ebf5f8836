// Report tables of the two-level fit: fixed effects, tau, reliabilities, variance components,
// model fit (text or HTML by the listing's mode).
#pragma once
#include <string>

namespace veq2 {

// The report's symbols for the current listing mode (the notation of the MDM type).
struct ReportSymbols {
  std::string coef, gamma, e, u, sigma2, tau, rho;
};
ReportSymbols reportsymbols();

// Results heading of non-linear, multi-category and heterogeneous-variance runs (from resultspos).
void printresultshead();
// Fixed-effects table of the given kind (V the dispersion, leading dimension ld).
void printoutcome(const double* V, const double* gamma, int F, const int* df, int kind,
                  const std::string& outcomename, int ld);
// Odds or event-rate ratios (non-linear models only; nothing for a linear model).
void printfixedeffects(const double* V, const double* gamma, int F, const int* df, int kind);
// tau (symbol 1) or rho (symbol 2), its starting value (zero) or its standard errors (se).
void printnewtau(int f, int isnew, int zero, int symbol, int se, const double* M);
void printtaucorr(int f, const double* T);
void printreliab(int f, const double* rel);
void printvarcomp(int f, long Jsuf, const double* T, const double* chi, const int* k, double sigma2);
void printmodelfit(double L, int spatial);
// Homogeneous against heterogeneous level-1 variance: parameters, deviances and their test.
void printfitsummary(double Lhom, double Lhet, double fixsigma2);

}  // namespace veq2
