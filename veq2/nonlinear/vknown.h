// The analysis of known level-1 variances: beta_hat_j = W_j gamma + u_j + e_j, u_j ~ N(0, T),
// e_j ~ N(0, V_j) with V_j known, fitted by EM with acceleration; and its exploratory table and
// level-2 residual file.
#pragma once
#include <vector>

#include "common/io/names.h"

namespace veq2 {

// Every unit of the file, kept in memory for the whole analysis (unit-major arrays).
struct VknownData {
  int Q = 0;                          // statistics in the model
  int F = 0;                          // gammas
  long J = 0;                         // units in the file
  long n = 0;                         // usable units (V_j invertible)
  std::vector<veq::VarName13> ids;    // J
  std::vector<char> usable;           // J
  std::vector<double> bhat;           // J x Q
  std::vector<double> V, Vinv;        // J x Q x Q
  std::vector<double> W;              // J x F x Q: column q is row q of W_j
  std::vector<double> u;              // J x Q: empirical Bayes residuals of the last E step
  std::vector<double> fit;            // J x Q: W_j gamma at the last GLS step
  std::vector<double> Dinv;           // J x Q x Q: inverse dispersion of u_j (-99 first: none)
  double sumlndetV = 0.0;             // sum over usable units of ln det V_j
  std::vector<double> gamma, Vg, T;   // final estimates
  double L = 0.0;                     // the iterations' criterion at the last iteration
  double loglik = 0.0;                // the restricted log-likelihood reported
};
extern VknownData vkdata;

// The reported restricted log-likelihood of the criterion L of the iterations:
// L/2 - (sum ln det V_j)/2 - ln(2 pi)(nQ - F)/2.
double vkloglik(double L, double sumlndetV, long n, int Q, int F);

// Regression of each coefficient's EB residuals on its candidate level-2 variables (listing).
void vkexploratory();
// The level-2 residual file in SYSTAT command form (data inline), named resfil2name.
void vkresidfile();

// The analysis of a known-variances (V-known) MDM file.
void vknown();

}  // namespace veq2
