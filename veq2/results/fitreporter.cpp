/*
 * Passes each event of a fit on to the free function that prints or records it, so the fitting
 * code needs to know only the FitObserver interface. The methods add no logic of their own and
 * hand their arguments on unchanged, in the same order. What is printed, and when nothing is, is
 * decided in the functions called.
 */
#include "veq2/results/fitreporter.h"

#include "veq2/results/glht.h"
#include "veq2/results/iterlisting.h"
#include "veq2/results/mistate.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/robusttable.h"
#include "veq2/results/spatreport.h"
#include "veq2/results/vartests.h"

namespace veq2 {

// The veq2:: is needed wherever method and function share a name: a bare glht here would find the
// member first and call itself without end.
void Reports::glht(int F, const double* gamma, const double* V, int ld) { veq2::glht(F, gamma, V, ld); }
int Reports::havecontrasts() { return veq2::havecontrasts(); }
void Reports::appendstagerecord(const StageRecord& r) { veq2::appendstagerecord(r); }
void Reports::printfixedeffects(const double* V, const double* gamma, int F, const int* df, int kind) {
  veq2::printfixedeffects(V, gamma, F, df, kind);
}
void Reports::printmodelfit(double L, int spatial) { veq2::printmodelfit(L, spatial); }
void Reports::printnewtau(int f, int isnew, int zero, int symbol, int se, const double* M) {
  veq2::printnewtau(f, isnew, zero, symbol, se, M);
}
void Reports::printtaucorr(int f, const double* T) { veq2::printtaucorr(f, T); }
void Reports::printreliab(int f, const double* rel) { veq2::printreliab(f, rel); }
void Reports::printoutcome(const double* V, const double* gamma, int F, const int* df, int kind,
                           const std::string& outcomename, int ld) {
  veq2::printoutcome(V, gamma, F, df, kind, outcomename, ld);
}
void Reports::printresultshead() { veq2::printresultshead(); }
void Reports::printvarcomp(int f, long Jsuf, const double* T, const double* chi, const int* k, double sigma2) {
  veq2::printvarcomp(f, Jsuf, T, chi, k, sigma2);
}
void Reports::robustse(int ls, const double* Vg, const std::string& outcomename) {
  veq2::robustse(ls, Vg, outcomename);
}
void Reports::exploratorytable() { veq2::exploratorytable(); }
void Reports::varcompchisq() { veq2::varcompchisq(); }
// From here on most of the target functions have names of their own, so they are found without the
// qualifier.
void Reports::badtau(int f, const double* T, bool corr) { listbadtau(f, T, corr); }
void Reports::startingvalues() { liststartingvalues(); }
void Reports::startfixed() { liststartfixed(); }
void Reports::iterationresults(const IterationResults& it) { listiteration(it); }
void Reports::spatiteration(const SpatIteration& it) { spatiterationreport(it); }

// The object is built on the first call and lives to the end of the program, so callers may keep
// the reference.
Reports& reports() {
  static Reports r;
  return r;
}

}  // namespace veq2
