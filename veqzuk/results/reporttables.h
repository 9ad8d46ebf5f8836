// VEQZUK's result tables in the listing (text or HTML): the covariance matrices tau, omega and
// Delta and their correlations, the fixed effects with their t-ratios, the odds or event-rate
// ratios of a non-linear model, the variance components with their chi-square tests and the
// general linear hypothesis tests. The estimation reaches them through its report hooks.
#pragma once

namespace veqzuk {

// which: 0 tau, 1 omega, 2 Delta; isnew writes "New ", isstart the "(0)" of starting values. The
// element in row r, column k is matrix[r*q + k]; blocks of at most six columns.
void printnewtau(int which, int isnew, int isstart, int q, const double* matrix);
// which: 1 tau, 2 omega, 3 Delta; nothing when q < 2.
void printtaucorr(int which, int q, const double* matrix);
// df: p degrees of freedom, then p fallback flags; kind is always 1 (the model comes from the run's options); the
// standard error of gamma i is sqrt(cov[i*p+i] * sigma2).
void printoutcome(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas);
// The ratio table of a non-linear model (nothing for a linear one).
void printfixedeffects(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas);
// level: 1 level 2, 2 rows, 3 columns; df of effect i: level 2 n - m1*b[i] - m2*c[i] - a[i],
// else n - a[i].
void printvarcomp(int level, int q, long n, long m1, long m2, const int* a, const int* b, const int* c,
                  double sigma2, const double* matrix, const double* chisq);
// The hypotheses of the command file tested on gammas with covariance cov (row stride stride).
void glht(int p, const double* gammas, const double* cov, int stride);

}  // namespace veqzuk
