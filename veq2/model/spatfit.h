// The records of a spatial dependence fit: its stacked data, its estimates and the results of one
// of its iterations for the listing.
#pragma once
#include <vector>

namespace veq2 {

// The stacked data of a spatial fit (row-major): y (N), X (N x F), z (N, the value of the one
// random coefficient), unit (N, the MDM unit of each record), zz (J, per unit sum of z^2).
struct SpatData {
  long N = 0, J = 0;
  int F = 0;
  std::vector<double> y, X, z, zz;
  std::vector<long> unit;
};

// Everything one spatial fit works with: the data, the weights and the current estimates.
struct SpatFit {
  SpatData d;
  std::vector<double> W;      // J x J row-major: W(i, j) = 1/n_i for each neighbour j of unit i
  std::vector<double> gamma;  // F
  double tau = 0.0, rho = 0.5, sigma2 = 0.0;
  double low = -1.0, high = 1.0;  // admissible range of rho
  double fixsigma2 = 0.0;         // non-zero: sigma2 is held at this value
  double c0 = 0.0;                // log-likelihood constant
  double stopval = 1.0e-6;
  int maxit = 100;
  // At the iteration limit without convergence: 0 stop there, 1 go on to 10000 iterations,
  // 2 ask on the console (NUMITPOLICY of linear runs).
  int limitpolicy = 0;
  // Results of the last iteration.
  double loglik = 0.0;
  int iterations = 0;
  std::vector<double> uhat, Sigmau, Ainv;  // J, J x J, J x J
  int damped = 0;                          // damping marks printed ("*", "/", "-")
  int kbstopped = 0;                       // the iterations were stopped from the keyboard
  // Non-linear runs: the macro iteration of the fit (0 in a linear run), for the console line.
  int macro = 0;
};

// The results of spatial iteration k that the listing shows: the fit, the covariance of gamma
// that the tables print (F x F, row-major), the degrees of freedom of their t-tests and, for the
// type-2 engine, the average level-2 variance and covariance.
struct SpatIteration {
  const SpatFit* fit = nullptr;
  int type = 2;  // the engine (SPATCORRTYPE:)
  int k = 0;
  bool last = false, stopped = false;
  std::vector<double> V;
  std::vector<int> df;
  double avar = 0.0, acov = 0.0;
};

}  // namespace veq2
