/*
 * Connects the estimation's reporting interface to the table writers: a call on the observer goes
 * on, with its arguments unchanged, to the free function of the same name. The class adds no data
 * of its own, so whatever else a table needs comes from the state those functions read.
 */
#include "veqzuk/results/fittables.h"

#include "veqzuk/results/reporttables.h"

namespace veqzuk {

void ReportObserver::printnewtau(int which, int isnew, int isstart, int q, const double* matrix) {
  // The namespace prefix is needed: an unqualified name would find this member first and call
  // itself without end.
  veqzuk::printnewtau(which, isnew, isstart, q, matrix);
}
void ReportObserver::printtaucorr(int which, int q, const double* matrix) { veqzuk::printtaucorr(which, q, matrix); }
void ReportObserver::printoutcome(int p, const int* df, int kind, double sigma2, const double* cov,
                                  const double* gammas) {
  veqzuk::printoutcome(p, df, kind, sigma2, cov, gammas);
}
void ReportObserver::printfixedeffects(int p, const int* df, int kind, double sigma2, const double* cov,
                                       const double* gammas) {
  veqzuk::printfixedeffects(p, df, kind, sigma2, cov, gammas);
}
void ReportObserver::printvarcomp(int level, int q, long n, long m1, long m2, const int* a, const int* b, const int* c,
                                  double sigma2, const double* matrix, const double* chisq) {
  veqzuk::printvarcomp(level, q, n, m1, m2, a, b, c, sigma2, matrix, chisq);
}
void ReportObserver::glht(int p, const double* gammas, const double* cov, int stride) {
  veqzuk::glht(p, gammas, cov, stride);
}

}  // namespace veqzuk
