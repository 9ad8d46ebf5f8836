// Sixth-order Laplace approximation of the marginal likelihood of a three-level Bernoulli model:
// the posterior modes of r_j and u_k, the approximate log-likelihood at given gamma, TauPi and
// TauBeta, and the duplication matrices that pass between a covariance matrix and its packed
// lower triangle.
#pragma once
#include <vector>

#include "veq3/nonlinear/nldata.h"
#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

// The modes: r_j (J x P) and u_k (K x Q) in stream order; at the first call the PQL posterior
// means.
struct L6Modes {
  std::vector<double> r, u;
};

// What the mode search leaves for the derivative pass: C_j^-1 (J x P x P) and V22_k^-1
// (K x Q x Q) of its last pass.
struct L6Store {
  std::vector<double> cinv, v22inv;
};

// TauPi^-1 and TauBeta^-1 with the logarithms of the determinants.
struct L6Taus {
  std::vector<double> tpinv, tbinv;
  double lndettp = 0.0, lndettb = 0.0;
};
// 0 when TauPi or TauBeta cannot be inverted with a positive determinant.
int l6taus(const NlDims& d, const NlParams& p, L6Taus& t);

// Most passes of one mode search.
inline constexpr int kL6MaxModePasses = 200;

// The mode search: one Newton step for every r_j (at the current u_k) and u_k per pass over the
// data, until a pass has moved no component of r and one no component of u by more than
// stopmacro relatively; progress ('.' or '>') goes to the console after each pass that does not
// end the search. 0 after "Cannot compute Laplace6 inv[C]" or "Cannot compute Laplace6 V22", when a
// mode is not a finite number, or when kL6MaxModePasses passes did not settle the modes.
int l6modesearch(NlUnitSource& src, const NlDims& d, const NlParams& p, const L6Taus& t, double stopmacro,
                 char progress, L6Modes& modes, L6Store& store);

// One level-3 unit at its modes (r: the modes of its level-2 units, u: its own): its Laplace-6
// log-likelihood contribution, the sums of its reliabilities and, with wantscore, its score
// vector (packed TauPi, packed TauBeta, gammas).
struct L6UnitOut {
  double lk = 0.0;
  std::vector<double> score;
  std::vector<double> rel2, rel3;  // reliability sums per random coefficient
  int rel2count = 0, rel3count = 0;
};
int l6unitterms(const NlDims& d, const NlParams& p, const L6Taus& t, const NlLevel3Unit& unit, const double* r,
                const double* u, bool wantscore, L6UnitOut& out);

// D (q^2 x np, np = q(q+1)/2, row after row, np entries a row): entry 1 at rows a*q + b and
// b*q + a of column t, where t numbers the pairs (a, b), a >= b, in the order of the packed
// parameter vector: (0,0), (1,0), (1,1), (2,0), ...
void laplace6index(int q, double* D, int np);

// Mode search, then the Laplace-6 log-likelihood (with the constant N ln(2pi)/2 subtracted) into
// *loglik, every unit's terms formed at its converged modes. stopmacro is the relative change below which a mode counts as settled. Returns 0 when
// C_j or V22_k cannot be inverted (after "Cannot compute Laplace6 inv[C]" or "... V22" on the
// console): there is then no likelihood.
int laplace6unit(NlUnitSource& src, const NlDims& d, const NlParams& p, double stopmacro, L6Modes& modes,
                 L6Store& store, double* loglik);

inline constexpr int kL6NotFinite = 3;

// Number of the current Laplace iteration, counted for the whole run from 1.
extern int l6iter;

// The results of a laplace call for the driver and the variance-covariance files: H^-1 (R6
// square), the standard errors of TauPi and TauBeta, gamcov (F x F), the covariance of the packed
// taus ((pp + qq) square), the score, the reliability sums and counts, J and K.
struct L6Result {
  std::vector<double> Hinv, sepi, sebeta, gamcov, infoinv, g;
  std::vector<double> rel2, rel3;
  int rel2count = 0, rel3count = 0;
  long J = 0, K = 0;
  double loglik = 0.0;
  NlVcvFiles vcv;  // the files the phase leaves for the results
};

// One Laplace-6 scoring iteration (final 0) or the final standard errors at the estimates
// (final 1): mode search, score and outer-product information, a step with the ridge l6ridge
// (-1: none) and step halving, the new likelihood, then the report at the listing's current
// position. *loglik is the likelihood of the last accepted iteration (compared from the third
// iteration on) and receives the new one. prev receives the estimates at entry. Returns 0, 1 when
// the information cannot be made invertible or an inversion failed (final call: H singular), 2
// when eight halvings gave no acceptable covariance matrices, kL6NotFinite when the score, the
// information or the step is not a finite number (the estimates are then those at entry).
int laplace(int final, NlUnitSource& src, const NlDims& d, NlParams& p, NlParams& prev, L6Modes& modes,
            double& l6ridge, double* loglik, const NlReportLayout& layout, L6Result* res = nullptr);

// The report of a laplace call from its results.
void laplacereport(const NlDims& d, const NlParams& p, const L6Result& r, int final, const NlReportLayout& layout);

}  // namespace veq3
