// The structured covariance models of the repeated-measures programs over T occasions:
// Delta = Z Tau Z' + Sigma(phi1), its derivatives with respect to the elements of Tau, the
// starting values of the structures, the projection of the persons' residual vectors on Z, and the
// step of Fisher scoring halved until it is acceptable. The arrays are the programs' own; the
// formulas are here once.
#pragma once
#include <cstdio>
#include <functional>
#include <vector>

#include "common/em/cholstep.h"
#include "common/stats/level1cov.h"

namespace veq::multivar {

// The level-1 parameters of an estimation record (Sigma2, sigma2t, rho, ntimevars, loglincov) as
// the shared covariance routines take them.
template <class Est>
veq::Level1Params level1params(const Est& e) {
  veq::Level1Params p;
  p.sigma2 = e.Sigma2;
  p.sigma2t = e.sigma2t.data();
  p.rho = e.rho;
  p.ntimevars = e.ntimevars;
  p.loglincov = e.loglincov.data();
  return p;
}

// Number of level-1 parameters phi1: 1 (homogeneous), T (heterogeneous), nC + 1 (log-linear),
// 2 (autoregressive).
int nlevel1params(int structure, int T, int nC);

// Delta (T x T, column-major) = Z Tau Z' + Sigma(phi1); Z holds T rows of r values, row after row,
// Tau is r x r column-major.
void occasioncov(int structure, int T, int r, const double* Z, const double* Tau, const veq::Level1Params& p,
                 double* Delta);

// Column k of B (T^2 rows of K values) = dDelta/dtau_(i,i') = z_i z_i'' + z_i' z_i'' (z_i z_i'' on
// the diagonal, i = i'), z_i the column i of Z.
void taucolumn(int T, int r, const double* Z, int i, int ip, double* B, int K, int k);

// The starting level-1 parameters of a heterogeneous, log-linear or autoregressive structure from
// the homogeneous sigma2: sigma2_t = sigma2, alpha = (log sigma2, 0, ...), rho = 0.
void level1start(int structure, int T, int nC, double sigma2, std::vector<double>& sigma2t, std::vector<double>& alpha,
                 double& rho);

// The exponent of occasion t of the log-linear structure: alpha_0 + sum_c alpha_c c_tc, with the
// covariates of the set C in T rows of nC values.
double loglinexponent(const double* alpha, int nC, const double* loglincov, int t);

// The projection on Z of the persons' residual vectors: ZtZ = Z'Z (r x r), and with its inverse
// P = Z (Z'Z)^-1 (T x r, column-major).
void zcrossproduct(int T, int r, const double* Z, double* ZtZ);
void zprojector(int T, int r, const double* Z, const double* ZtZinv, double* P);
// For one residual vector v: b = P'v, Tau += b b', ss += |v - Z b|^2 (b sized r).
void addzfit(int T, int r, const double* Z, const double* P, const double* v, double* b, double* Tau, double& ss);

// The scoring step kept inside the bounds lower < theta + step < upper (K values each; an infinite
// bound for an unbounded parameter). A component whose step crosses its bound moves nine tenths of
// the way to it, and the free components take their Newton step given those moves:
// step_F = info_FF^-1 (score_F - info_FB step_B). A variance whose maximum lies on its boundary so
// shrinks geometrically towards it while the others go on to their maximum, where a step halved
// as a whole would stall beside the boundary. step holds info^-1 score on entry. False when a
// reduced information cannot be inverted (step is then as on entry). With blocked, its K flags
// mark the components held to a bound.
bool boundedstep(int K, const double* info, const double* score, const double* theta, const double* lower,
                 const double* upper, std::vector<double>& step, std::vector<char>* blocked = nullptr);

// The scoring step of a try damped by mu >= 0 (Levenberg-Marquardt): (info + mu diag(info))^-1
// score, kept inside the bounds as boundedstep does with the damped information. mu 0 is the
// plain scoring step; a growing mu turns it towards the scaled gradient and shortens it, which
// follows a curved ridge of the likelihood where a halved Newton step cannot. False when the
// damped information cannot be inverted.
bool dampedstep(int K, const double* info, const double* score, double mu, const double* theta, const double* lower,
                const double* upper, std::vector<double>& step);

// How one try of a scoring step ended.
struct StepTry {
  enum Kind { kAccept, kHalve, kGiveUp, kKeep } kind = kGiveUp;
  int from = 0, to = 0;  // kHalve: the elements of the step halved before the next try
  int code = 0;          // kAccept and kKeep: the result of the step
};
// At most maxtries tries of a step: try (given the number of tries before it) moves the parameters
// and judges them. kAccept and kKeep end with their code; kHalve halves step[from..to) and, with
// the parameters restored, tries again; kGiveUp, or no try left, restores the parameters and
// gives 0.
int halvedstep(int maxtries, std::vector<double>& step, const std::function<void()>& restore,
               const std::function<StepTry(int tries)>& trial);

// The scoring step of Phi (K values, theta) taken in the Cholesky factors of its covariance
// blocks, for a step in their elements that would leave the positive definite matrices: a
// correlation going to 1 reaches its maximum on that boundary, where steps in the elements are
// halved away while steps in the factors move along it. score and info (K x K) are those of
// theta; the blocks' elements in theta run through each lower triangle row by row. Tries at
// most maxtries steps, each half the last (the first moves no factor by more than its block's
// largest element): trial sets the parameters to next (theta at the
// factors moved) and says whether they are acceptable and the likelihood has not fallen; restore
// puts back those of theta. False (parameters restored) when no try was acceptable or theta's
// blocks are not positive definite.
bool factorscoringstep(const std::vector<veq::em::CovBlock>& blocks, const std::vector<double>& theta,
                       const std::vector<double>& score, const std::vector<double>& info, int maxtries,
                       const std::function<bool(const std::vector<double>& next)>& trial,
                       const std::function<void()>& restore);

// Whether a likelihood L (after Lprev) whose estimates no step in the factors can improve has
// reached its maximum: it has settled by STOPVAL, or the last step raised it by less than the
// rise that leaves the deviance within 5e-5 of its maximum.
bool settledinfactors(double L, double Lprev, double stopval);

// The heading of a structured model's output in a text listing, and the console line that starts
// its iterations (structure 1-4).
const char* structuredheadingtext(int structure);
const char* structuredstartline(int structure);

// The listing's note on a structured model whose Fisher scoring steps could not go on (the
// results that follow are those of the last acceptable estimates), with a line break before it;
// nothing without a listing.
void listscoringfailure(FILE* fp);
// The listing's line on a scoring pass that failed at the estimates a step reached, with a line
// break before it; nothing without a listing.
void listfailedpass(FILE* fp);

}  // namespace veq::multivar
