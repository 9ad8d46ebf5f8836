// Distribution and special functions of the reports and engines: p-values of t, normal and
// chi-square statistics, quantiles, log-gamma and log-factorials, Gauss-Hermite nodes, sorts.
// Closed-form approximations with fixed published constants; none keeps state.
#pragma once
#include <string>

namespace veq {

// Two-sided p-value of Student's t with df >= 1 degrees of freedom.
double tprob(int df, double t);
// The angle series of tprob: sum = 1 + sum_k prod (a_i / (a_i - b)) c2^k for a = a, a+2, ... <= last.
double tseries(double c2, int a, int last, int b);
// Two-sided 5% critical value of Student's t (a grid search in steps of 0.001 for 5 < df <= 2500).
double tcrit05(int df);
// type 1: upper-tail p-value of the chi-square statistic x with df degrees of freedom (normal
// approximation of the Wilson-Hilferty transform); any other type: two-sided normal p-value of x.
double normprob(int type, int df, double x);
// n! = 1*2*...*n in extended precision, n = x truncated (1 for n < 1).
long double factorial(double x);
// ln(x!).
double logfactorial(double x);
// ln Gamma(x) for x > 0.
double lngamma(double x);
// Standard normal quantile of the lower-tail probability p; err = 1 when p is out of range.
double normpct(double p, int* err);
// Chi-square quantile of the lower-tail probability p with v degrees of freedom, g = ln Gamma(v/2);
// err = 1 (result -1) when p is below 2e-6 or above 0.999998.
double chisqpct(double p, double v, double g, int* err);
// Most nodes a Gauss-Hermite rule is made with: beyond it the outer weights w ~ exp(-x^2) and
// their products with exp(x^2) leave the range of a double.
inline constexpr int kMaxGauherPoints = 300;
// The n nodes x (descending) and weights w of Gauss-Hermite quadrature for exp(-x^2), n from 1 to
// kMaxGauherPoints: 1 when found; 0 with the reason in why (when given): "Too many iterations in
// gauher!", or for n out of range the message naming the largest count.
int gauher(int n, double* x, double* w, std::string* why = nullptr);
// Sorts v[0..n-1] ascending in place.
void dsort(double* v, int n);
// Partition step of dsort: moves the elements below pivot in front; returns their count.
int dpartition(double* v, int n, double pivot);
// Reorders idx[0..n-1] (prepared by the caller) so that v[idx[0]] <= v[idx[1]] <= ..., with the
// order among equal values of the pairwise exchange sort over i < j.
void sortindex(int n, const double* v, int* idx);

}  // namespace veq
