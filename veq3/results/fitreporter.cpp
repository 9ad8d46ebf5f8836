/*
 * Passes the calls that the estimation makes on its observer to the report functions of namespace
 * veq3, with arguments and return values unchanged. The class declares no data of its own, so what
 * a call prints depends on its arguments and on the state those functions read. reports() hands
 * out the one shared object.
 */
#include "veq3/results/fitreporter.h"

#include "veq3/results/fitextras.h"
#include "veq3/results/pqlresults.h"
#include "veq3/results/reports.h"
#include "veq3/results/resultfiles.h"

namespace veq3 {

void Reports::printtaupi(int kind, int showzero, int n, const double* tau) {
  // The veq3:: prefix is essential here and in the methods below: inside the class the bare name
  // finds the member first, and the call would recurse without end.
  veq3::printtaupi(kind, showzero, n, tau);
}
void Reports::printnewtau(int kind, int showzero, int n, const double* tau) {
  veq3::printnewtau(kind, showzero, n, tau);
}
void Reports::printtaucorr(int level, int n, const double* tau) { veq3::printtaucorr(level, n, tau); }
void Reports::printreliab(int n, const double* rel, int level) { veq3::printreliab(n, rel, level); }
void Reports::printoutcome(int n, const int* df, int kind, const double* v, const double* gamma, int ldv,
                           double scale) {
  veq3::printoutcome(n, df, kind, v, gamma, ldv, scale);
}
void Reports::robustse(int stage, const std::vector<double>& V, const std::vector<double>& gamma, double sigma2,
                       std::vector<double>& out) {
  veq3::robustse(stage, V, gamma, sigma2, out);
}
void Reports::modelhypotheses() { veq3::modelhypotheses(); }
void Reports::tauvcnote(bool listingbreak) { veq3::tauvcnote(listingbreak); }
void Reports::gamvcusnote() { veq3::gamvcusnote(); }
void Reports::vcvnotetail(int F) { veq3::vcvnotetail(F); }
NlReportLayout Reports::enginelayout() { return veq3::enginelayout(); }
void Reports::enginetaucorr(int level, const double* tau) { veq3::enginetaucorr(level, tau); }
void Reports::enginenewtau(int kind, const double* tau) { veq3::enginenewtau(kind, tau); }
void Reports::enginereliab(int level, const double* rel) { veq3::enginereliab(level, rel); }
void Reports::enginefixed(int tablekind, const double* gamcov, const double* gamma) {
  veq3::enginefixed(tablekind, gamcov, gamma);
}

Reports& reports() {
  // Built on the first call and kept until the program ends, so a reference to it may be held
  // throughout the run.
  static Reports r;
  return r;
}

}  // namespace veq3
