// Maximum likelihood of Bernoulli, binomial and Poisson two-level models by adaptive
// Gauss-Hermite quadrature (AGQ:Y,n,points), the stage that follows the PQL iterations.
#pragma once
#include <vector>

#include "common/stats/quadrule.h"
#include "veq2/model/stagerecord.h"

namespace veq2 {

// The records of the units in the form every quadrature pass reads: per record k of unit j
// a_k = W_j' x_k (F values), z_k (r values: the entries of x_k with random coefficients), the
// outcome y_k, the trials or exposure f_k, ln f_k and ln y_k! (Poisson).
struct AgqData {
  int kind = 1;      // 1 Bernoulli/binomial, 2 Poisson
  int r = 0, F = 0;
  long J = 0;
  std::vector<long> first;  // J + 1 record offsets
  std::vector<double> a, z, y, ft, lnft, lfact;
};

// One unit's results at fixed (gamma, T): ln L_j, the posterior mean and dispersion, and the
// posterior means of G(u) (packed), of the score and, at derivative level 2, of the products.
struct AgqUnit {
  double lnL = 0.0;
  std::vector<double> mbar, Vbar, Gbar, gbar, EGG, EgG, Egg;
};

// The estimates of the last quadrature stage (the driver's gamma copy of the stage; the first
// element of gamma is missingval until a stage gave results).
struct AgqStageResults {
  int result = 0, iterations = 0, converged = 0;
  double loglik = 0.0;
  std::vector<double> gamma, T, Vgam, Vtau;  // Vtau: dispersion of T packed row by row
};
extern AgqStageResults agqlast;
void resetagq();

// Unit j integrated on the grid of the rule's nodes centred at centre and scaled by chol(2 disp); gamma, T^-1 and
// ln|T| at the estimates. level: 0 likelihood and moments only, 1 also the scores, 2 also the
// products of the information. 0 when 2 disp is not positive definite.
int agqunit(const AgqData& d, long j, const veq::AgqRule& nodes, const double* centre, const double* disp,
            const double* gamma, const double* Tinv, double lndetT, int level, AgqUnit& out);

// Sum over units of ln L_j at gamma and T, each unit's grid centred at mbar_j and scaled by
// chol(2 Vbar_j); mbar and Vbar receive the new posterior moments. ok = 0 when some unit's
// 2 Vbar_j is not positive definite (the sum is then of no use).
long double agqlike(const veq::AgqRule& nodes, const AgqData& d, const double* gamma, const double* T,
                    std::vector<double>& mbar, std::vector<double>& Vbar, int& ok);

// The records of the working data in the AgqData form (design rows from est, the current model).
void agqloaddata(AgqData& d);

// R^-1 of the K x K information R (changed in place), with the ridge rho (-1: none) added to
// the diagonal and raised tenfold ("*") while R cannot be inverted, lowered tenfold ("/") after
// success. 0: inverted; 1: the ridge grew past use; 2: the final inversion (no ridge) failed,
// *zerodet = 1 when its determinant was 0.
int agqinvert(int K, double* R, double* Rinv, double& rho, bool finalphase, int* zerodet);
// The stage's results in the listing at its current position: T and its standard errors, the
// correlations, the fixed effects with Var(gamma) = 2 x the gamma block of R^-1.
void agqreport(int counter, int converged, int improper, const double* Rinv, const int* df);

// Newton-Raphson on (packed T, gamma) with the quadrature pass, then the report; 1 when the
// results were written (*out = the log-likelihood of the last step), 0 when the stage failed or
// the information matrix had a zero determinant.
int agq(const int* df, double* out);

// The driver's stage after unit-specific PQL convergence: T and gamma saved, agq, then the model
// fit, or the saved estimates put back. The residual files are due from the estimates it leaves;
// then agqclose writes "tauvcagq.dat" and "gamagq.dat" and the hypothesis tests of a fit.
StageEnd agqstage();
void agqclose(const StageEnd& end);

}  // namespace veq2
