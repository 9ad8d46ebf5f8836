/*
 * Connects the engines to the report tables: an engine calls the FitReports interface, and each
 * override hands its arguments unchanged to the free function of the same name.
 */
#include "zuk3/results/fittables.h"

#include "zuk3/results/reporttables.h"

namespace zuk3 {

void ReportObserver::printnewtau(int entry, int isnew, int isstart, int q, const double* matrix) {
  // The zuk3:: qualifier is needed, since the bare name would find this member first and call
  // itself without end.
  zuk3::printnewtau(entry, isnew, isstart, q, matrix);
}
void ReportObserver::printtaucorr(int entry, int q, const double* matrix, int stride) {
  zuk3::printtaucorr(entry, q, matrix, stride);
}
void ReportObserver::printoutcome(int type, const int* df, const double* cov, double scale) {
  zuk3::printoutcome(type, df, cov, scale);
}
void ReportObserver::printfixedeffects(const int* df, const double* cov, double scale) {
  zuk3::printfixedeffects(df, cov, scale);
}
void ReportObserver::printvarcomp(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                                  const double* matrix) {
  zuk3::printvarcomp(entry, fixedcounts, chisq, q, units, extra, matrix);
}
void ReportObserver::glht(const double* cov) { zuk3::glht(cov); }

}  // namespace zuk3
