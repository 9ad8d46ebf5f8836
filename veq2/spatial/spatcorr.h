// The spatial dependence models: the two-level model refitted with random intercepts that follow
// a simultaneous autoregression u = rho W u + v on the row-scaled neighbour weights W.
#pragma once
#include <functional>
#include <vector>

namespace veq2 {

// The spatial parameter and the posterior means u-hat (J MDM units) of the last spatial fit.
extern double spatrho;
extern std::vector<double> spatuhat;

// Before the ordinary data pass of a spatial run: keeps every analysed unit's records (after
// run-time deletion) and unit means for the spatial engines, alongside any other record hook.
// In a non-linear run only the MACROIT: limit is kept (the PQL macro iterations spend it).
void spatkeeprecords();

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

// Type 2: EM iterations with closed-form gamma and sigma2 and a damped Newton step for (tau, rho).
// report(k, last) is called after iteration k when the results are due (last: the final one);
// console: the console lines and marks are printed.
void spattype2(SpatFit& s, bool console, const std::function<void(int, bool)>* report = nullptr);
// Type 1: Fisher scoring of (gamma, rho, sigma2) with the innovations v = A u as random effects
// and an EM step for tau; leaves the same results (u-hat, Sigma_u, A^-1) as type 2.
void spattype1(SpatFit& s, bool console, const std::function<void(int, bool)>* report = nullptr);

// The working data of the next macro iteration of a non-linear spatial run from the fit's gamma,
// tau, sigma2 and u-hat (J MDM units), as the ordinary working data with u-hat_j in place of u_j.
void spatpqlworkdata(const SpatFit& s);

// Covariance of gamma, (X'V^-1 X)^-1 (F x F, row-major), at the fit's current values.
std::vector<double> spatvgamma(const SpatFit& s);
// Average level-2 variance tau tr(R) / J and covariance tau (s - tr R) / (J (J - 1)), R = A^-1 A^-T.
void spataverages(const SpatFit& s, double& var, double& cov);

// Weighted fixed-effects covariance H B H. w1: the records' normalised weights (N), w2: the units'
// level-2 weights (J); all 1 in an unweighted run. The stacked data already carry the weighting
// (rows times sqrt(w1), the random design also divided by sqrt(w2)). P is the prior precision
// A'A / tau.
std::vector<double> spatgls(const SpatFit& s, const std::vector<double>& w1, const std::vector<double>& w2);

// The spatial dependence analyses of type 1 and type 2 (SPATCORRTYPE:).
void spatcorr1();
void spatcorr2();

}  // namespace veq2
