// The exact log-likelihood of a linear cross-classified fit, from the determinants and the
// quadratic form its E-step produces anyway (the marginal covariance V = sigma2 I + Z G Z' is
// never formed): ln det V = (N - dims) ln sigma2 + sum_k n_k ln det T_k + ln det of the absorbed
// systems, and sigma2 r'V^-1 r = Q.
#pragma once
#include <initializer_list>

namespace veq::crossed {

// 2 pi as the likelihood constant of the cross-classified fits has always been written.
inline constexpr double kLogLikTwoPi = 6.2831852;

// (N - dims) ln sigma2: the level-1 variance's part of ln det V, dims the number of random
// effects of all the crossed factors together.
double sigma2term(double N, double dims, double s2);

// L = -1/2 (t_1 + ... + t_n + Q / sigma2) - (N / 2) ln 2pi, the terms of ln det V summed in the
// order given (each engine keeps its own order, which fixes the last digits of its listing).
double crossedloglik(double N, std::initializer_list<double> logdets, double Q, double s2);

}  // namespace veq::crossed
