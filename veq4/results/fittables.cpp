/*
 * Passes each report call of a fit to the free function of the same name, with its arguments
 * unchanged. The veq4:: prefix is needed: inside a member the bare name finds the member itself,
 * which would then call itself without end. The class holds no data and adds no checks, so those
 * are left to the functions called.
 */
#include "veq4/results/fittables.h"

namespace veq4 {

void Reports::printnewtau(int ld, int rows, int isnew, int mark0, int cols, const double* T) {
  veq4::printnewtau(ld, rows, isnew, mark0, cols, T);
}
void Reports::printnewtaubeta(int isnew, int mark0, int n, const double* T) {
  veq4::printnewtaubeta(isnew, mark0, n, T);
}
void Reports::printnewtaugamma(int isnew, int mark0, int n, const double* T) {
  veq4::printnewtaugamma(isnew, mark0, n, T);
}
void Reports::printtaucorr(int ld, int level, int n, const double* T) { veq4::printtaucorr(ld, level, n, T); }
void Reports::printreliab(int n, const double* rel, int level) { veq4::printreliab(n, rel, level); }
void Reports::printoutcome(const int* dfs, int kind) { veq4::printoutcome(dfs, kind); }
void Reports::printfixedeffects(const int* dfs) { veq4::printfixedeffects(dfs); }
void Reports::printvarcomp(int level, int n, long m0, long m1, long m2, const int* k1, const int* k2, const int* k3,
                           const double* T, const double* chi2, double s2) {
  veq4::printvarcomp(level, n, m0, m1, m2, k1, k2, k3, T, chi2, s2);
}
void Reports::printmodelfit(double loglik) { veq4::printmodelfit(loglik); }
void Reports::glht(double* w) { veq4::glht(w); }

}  // namespace veq4
