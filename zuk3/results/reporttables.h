// ZUK3's result tables in the listing (text or HTML by the listing's mode): Tau, Delta1 and
// Delta2 as estimates, new values or starting values and as correlations, the fixed effects with
// their t-ratios, the odds or event-rate ratios of a PQL run, the variance components with their
// chi-square tests and the general linear hypothesis tests. The numbers come from the caller and
// from est; labels and notation from the run state.
#pragma once

namespace zuk3 {

// entry 1 Tau (rows), 2 Delta1 (columns), 3 Delta2 (clusters); isnew writes "New " before the
// title, isstart the mark "(0)" of starting values after it. matrix q x q, column-major.
void printnewtau(int entry, int isnew, int isstart, int q, const double* matrix);
// The same matrix as correlations, read with the given column stride (nothing for q < 2).
void printtaucorr(int entry, int q, const double* matrix, int stride);
// The outcome line, the heading of the given type and the fixed effects with standard errors
// sqrt(scale cov(j,j)), t-ratios and p-values on df[j] degrees of freedom (df[p + j] set: the
// p-value is only approximate). Types: 0 starting values; 1 and 4 final (or first-macro)
// estimates; 2 and 7 robust standard errors; 3, 6, 8 and 9 least squares; 5 and above 9 no
// heading.
void printoutcome(int type, const int* df, const double* cov, double scale);
// The odds or event-rate ratios of a PQL run with their 95% intervals (nothing in a linear run).
void printfixedeffects(const int* df, const double* cov, double scale);
// The variance components of one matrix (entry as above; Tau with the level-1 row when sigma2
// is estimated): term k on units - fixedcounts[k] degrees of freedom, Delta1's on
// units - (extra + 1) fixedcounts[k].
void printvarcomp(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                  const double* matrix);
// The user's hypotheses C gamma = 0 on est.Gammas with the covariance cov (p x p, absolute
// units), each hypothesis with the rows that carry its number.
void glht(const double* cov);

}  // namespace zuk3
