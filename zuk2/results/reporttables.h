// ZUK2's result tables in the listing (text or HTML by the listing's mode): tau(rows) and
// tau(columns) as estimates, standard errors or new values and as correlations, the fixed
// effects with their t-ratios, the odds or event-rate ratios of a two-category PQL run, the
// variance components with their chi-square tests and the general linear hypothesis tests. The
// numbers come from the fit (est, sizes), labels and notation from the run state.
#pragma once

namespace zuk2 {

// entry 1 tau(rows), 2 tau(columns); kind 0 estimate, 1 standard errors, 2 new values; isstart
// marks starting values. matrix q x q, column-major.
void printnewtau(int entry, int kind, int isstart, int q, const double* matrix);
// The same matrix as correlations (nothing for q < 2).
void printtaucorr(int entry, int q, const double* matrix);
// The outcome, the heading and the fixed effects with standard errors sqrt(scale cov(j,j)),
// t-ratios and p-values on df[j] degrees of freedom (df[nf + j] set: the p-value is approximate).
void printoutcome(const int* df, const double* cov, double scale);
// The odds or event-rate ratios of a two-category PQL run with their 95% intervals.
void printfixedeffects(const int* df, const double* cov, double scale);
// The variance components of tau(rows) (entry 1, with the level-1 row when sigma2 is estimated)
// or tau(columns) (entry 2): term k on units - fixedcounts[k] degrees of freedom.
void printvarcomp(int entry, int q, long units, const double* matrix, const double* chisq, const int* fixedcounts);
// The user's hypotheses C gamma = 0 on est.Gammas with the covariance est.GammaCov (which the
// caller has scaled by sigma2).
void glht(double* work);

}  // namespace zuk2
