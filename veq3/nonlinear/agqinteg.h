// Adaptive Gauss-Hermite integrals of the three-level Bernoulli, binomial and Poisson models: the
// level-1 log-likelihood of a level-2 unit, the integral over r_j of every level-2 unit at a
// level-3 value u, the likelihood pass over all level-3 units and the evaluation pass that also
// yields the gradient, the information matrix and the next centring data.
#pragma once
#include <vector>

#include "common/stats/quadrule.h"
#include "veq3/nonlinear/nldata.h"

namespace veq3 {

// 2*pi as the engines write it in their density constants.
inline constexpr double kAgqTwoPi = 6.283185308;

// The centre and spread around which each unit's rule is placed: level-3 means (K x Q) and
// covariances (K x Q x Q); level-2 means (J x P) at u_k = umean, covariances (J x P x P) of r_j
// given u_k, and slopes B_j (J x P x Q, empty: all 0) by which r_j's centre moves with u_k, units
// in stream order. At a level-3 point u the rule of unit j is placed on rmean_j + B_j (u - umean_k)
// with the covariance rcov_j: r_j's posterior follows u_k closely when unit j holds much
// information (counts, many trials), and a rule placed on its marginal spread misses it.
struct AgqCentres {
  std::vector<double> umean, ucov, rmean, rcov, rslope;
};

// Centre of r_j given u_k after a PQL pass, r_j = M^-1 (b_j - CA u_k - ...): covariance V_j = M^-1
// and slope B_j = -M^-1 (CA), with M^-1 (P x P) and CA (P x Q) column-major.
void agqlevel2centre(int P, int Q, const double* Minv, const double* CA, double* Vj, double* Bj);

// TauPi^-1, TauBeta^-1 and ln c = -(d/2) ln 2pi - (1/2) ln|Tau| of the two normal densities.
struct AgqTauTerms {
  std::vector<double> tpinv, tbinv;
  double lncpi = 0.0, lncbeta = 0.0;
};
// 0 when TauPi or TauBeta cannot be inverted (or its determinant is not positive).
int agqtauterms(const NlDims& d, const NlParams& p, AgqTauTerms& t);

// ln f_j of one level-2 unit's records at the linear predictors eta (each clamped to
// [-700, 700]); lfact holds ln(y_i!) for a Poisson outcome (may be null otherwise). mu and w
// (may be null) receive the fitted means and working weights.
double agqloglik1(int kind, const NlLevel2Unit& u, const double* eta, const double* lfact, double* mu,
                  double* w);

// Both rules of a run: the level-2 product rule (d = P) and the level-3 one (d = Q).
struct AgqRules {
  veq::ProductRule r2, r3;
};
int agqrules(int npoints, const NlDims& d, AgqRules& rules);

// Likelihood pass: *loglik = sum over level-3 units of ln L_k at p, each rule placed on the
// centres c (without the constant N ln(2pi)/2). 0 when TauPi or TauBeta cannot be inverted or a
// 2V_j or 2V_k cannot be factored (its message is on the console and in the listing; no
// partial sum is handed back).
int agqtbeta(NlUnitSource& src, const NlDims& d, const NlParams& p, const AgqCentres& c,
             const AgqRules& rules, double* loglik);

// What one evaluation pass yields: g (m) and H (m x m, column-major) on the deviance scale in the
// order packed TauPi, packed TauBeta, gammas; the log-likelihood at the pass's estimates (without
// the constant); the posterior moments that centre the next pass.
struct AgqEvalOut {
  std::vector<double> g, H;
  double loglik = 0.0;
  AgqCentres next;
};
// Evaluation pass in mode 1 (outer products of the level-3 scores) or 2 (Louis' identity at
// both levels). 0 on the failures of agqtbeta.
int agqevalpass(NlUnitSource& src, const NlDims& d, const NlParams& p, const AgqCentres& c,
                const AgqRules& rules, int mode, AgqEvalOut& out);

}  // namespace veq3
