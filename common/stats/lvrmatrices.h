// The algebra of latent variable regression: the regression of latent outcome coefficients on
// latent predictor coefficients from the covariance matrix T of the random effects, and its
// delta-method standard errors. Plain functions on column-major matrices; no run state.
#pragma once
#include <vector>

namespace veq {

struct LvrInput {
  int m = 0;                 // coefficients with a role, in the order of T
  std::vector<int> role;     // m: 1 latent outcome, 2 latent predictor
  std::vector<double> T;     // m x m: T among the role coefficients
  // Covariance of theta, the distinct elements of that T in lower-triangle order row by row
  // (m(m+1)/2 square).
  std::vector<double> Sigma;
  int K = 0;                 // level-2 slots
  int F = 0;                 // gammas
  std::vector<int> gidx;     // m x K (row r = role coefficient r): gamma index, -1 when absent
  std::vector<double> gamma; // F
  std::vector<double> Vgamma;  // F x F, covariance of gamma
};

struct LvrResult {
  int ok = 0;                // 0: T_PP has no positive determinant
  int t = 0, u = 0, K = 0;
  std::vector<double> B, seB;          // t x u
  std::vector<double> gammaO;          // t x K, the outcomes' gammas as estimated
  std::vector<double> adj, seadj;      // t x K, Gamma* = Gamma_O - B Gamma_P
  std::vector<double> diff, sediff;    // t x K, B Gamma_P
  std::vector<double> varu;            // t x t, T_OO - B T_PO
};

// B = T_OP T_PP^-1; Var(vec B) = J Sigma J'; Var(vec Gamma*) = G Sigma G' + M1 Vgamma M1';
// Var(vec B Gamma_P) = G Sigma G' + M2 Vgamma M2', with dB = (dT_OP - B dT_PP) T_PP^-1.
// A gidx outside the F gammas leaves the result not ok rather than reading past gamma.
LvrResult lvrsolve(const LvrInput& in);

// The estimated gamma that stands for the specified gamma g once constraints removed D of the
// F + D specified ones: the row r < F whose entry in column g of the constraint matrix cm
// (F + D rows used, leading dimension F + D, column-major) is not zero; g itself when D is 0; -1
// when no row holds g.
int estimatedgamma(const std::vector<double>& cm, int F, int D, int g);

}  // namespace veq
