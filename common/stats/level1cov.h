// The structured level-1 covariances of the repeated-measures programs over T occasions:
// Sigma(phi1) of the homogeneous, heterogeneous, log-linear and first-order autoregressive
// structures, and its derivatives with respect to the level-1 parameters phi1.
#pragma once

namespace veq {

// Covariance structure of the level-1 residuals.
enum CovStructure : int { kUnrestricted = 0, kHomogeneous = 1, kHeterogeneous = 2, kLogLinear = 3, kAutoregressive = 4 };

// The level-1 parameters of a structure.
struct Level1Params {
  double sigma2 = 0.0;                // homogeneous and autoregressive
  const double* sigma2t = nullptr;    // T occasion variances (heterogeneous, log-linear)
  double rho = 0.0;                   // autoregressive
  int ntimevars = 0;                  // log-linear: nC time-related variables
  const double* loglincov = nullptr;  // log-linear: T rows of nC values
};

// Sig (T x T, column-major) = Sigma(phi1) of structure (CovStructure 1-4): sigma2 I, diag(sigma2_t),
// or sigma2 rho^|t - t'|.
void level1cov(int structure, int T, const Level1Params& p, double* Sig);

// Columns nt .. K-1 of B (T^2 rows of K values, element (t, t') of column k at (t*T + t')*K + k)
// = dSigma(phi1)/dphi1 at p: one column for sigma2 (homogeneous), T for the sigma2_t
// (heterogeneous), nC + 1 for alpha_0 .. alpha_nC (log-linear: sigma2_t = exp(alpha_0 +
// sum_c alpha_c c_tc)), two for sigma2 and rho (autoregressive); the other columns from nt on
// are zero.
void level1derivs(int structure, int T, const Level1Params& p, double* B, int K, int nt);

}  // namespace veq
