/*
 * Passes the report calls of the estimation on to free functions in this namespace, and ends the
 * listing once the fit is done. The zuk2:: in front of a call is needed where the member has the
 * same name: without it the member would find and call itself.
 */
#include "zuk2/results/fittables.h"

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "zuk2/results/graphfile.h"
#include "zuk2/results/reporttables.h"
#include "zuk2/results/residhook.h"

namespace zuk2 {

void ReportObserver::printnewtau(int entry, int kind, int isstart, int q, const double* matrix) {
  zuk2::printnewtau(entry, kind, isstart, q, matrix);
}
void ReportObserver::printtaucorr(int entry, int q, const double* matrix) { zuk2::printtaucorr(entry, q, matrix); }
void ReportObserver::printoutcome(const int* df, const double* cov, double scale) { zuk2::printoutcome(df, cov, scale); }
void ReportObserver::printfixedeffects(const int* df, const double* cov, double scale) {
  zuk2::printfixedeffects(df, cov, scale);
}
void ReportObserver::printvarcomp(int entry, int q, long units, const double* matrix, const double* chisq,
                                  const int* fixedcounts) {
  zuk2::printvarcomp(entry, q, units, matrix, chisq, fixedcounts);
}
void ReportObserver::glht(double* work) { zuk2::glht(work); }
void ReportObserver::writegraphfile() { zuk2::writegraphfile(); }
void ReportObserver::writeresidfiles() { writefitresidfiles(); }

void finishlisting(const FitResult& fit) {
  using veq::outfile;
  // The tests run from left to right, so the listing is cut only after a macro-iteration run with
  // an open file that is not the console. A failed cut ends the run as a full disk.
  if (fit.macroiterations && outfile && !veq::listingisconsole() && !veq::cutlistinghere(outfile))
    veq::fatalexit(veq::kExitDiskFull);
}

}  // namespace zuk2
