// The steps the NOKT2 fits share: the start-up, the pass over the groups at the current Delta and
// tau(beta) (EM sums, Fisher information and score, the generalised-least-squares gammas and the
// log-likelihood), the parameter bases of the Fisher steps and the structured models.
#pragma once
#include <vector>

#include "nokt2/estimation/observer.h"
#include "nokt2/model/fitdata.h"

namespace nokt2 {

// The observer of the fit under way: the one estimate was handed, for as long as it runs; outside
// a fit (a step called on its own) one that reports nothing.
FitObserver& observer();

// B (n^2 x K, element (t, t') of column k at (t*n + t')*K + k) = zero, then the 0/1 basis
// matrices of the n(n+1)/2 parameters of a symmetric n x n matrix, numbered column by column
// through its lower triangle from column `first` on: parameter first + k is element (i', i),
// i' >= i, and its mirror.
void covbasis(int n, double* B, int K, int first);
// Element (i', i), i' >= i, of parameter k (0-based) in covbasis order: *col = i, *row = i'.
void covbasisindex(int n, int k, int* row, int* col);

// What a pass over the groups computes besides the log-likelihood and the GLS gammas.
enum PassWhat : int {
  kPassEm = 1,        // the EM update of Delta and tau(beta) into est (after the checks)
  kPassInfo = 2,      // the expected information (Fisher type 2) into est.infomat / infoinv
  kPassScore = 4,     // the score into est.scorevec
  kPassOuter = 8,     // information and score as sums over the groups' score contributions
  kPassResid = 16,    // the persons' residual vectors into est.residuals
};

// One pass over the groups at est.OccasionCov, est.TauBeta and est.Gammas: the persons' V_j^-1
// (vinvstore), the groups' posterior C_k^-1 and u_k (ebbetacov, ebbeta), the GLS gammas and
// gammacov, and the log-likelihood at the parameters the pass started with (moved into
// est.loglik after est.prevloglik); what asks for more. Information and score are with respect
// to the est.K parameters of est.derivmat and est.tauderiv. Returns 0, with est's estimates and
// log-likelihoods untouched, when a V_j, a C_k, the information or the GLS system fails (with
// kPassEm some of these end the run instead, as the EM iterations do).
int grouppass(const FitModel& model, const UnitStore& units, int what);

// Fisher scoring at the current parameters. fisherscore2: mode 0 the information only, mode 1
// information, score, gammas and log-likelihood, mode 2 also the residual vectors. fisherscore:
// the outer-product information and everything else, residuals included. 1 on success.
int fisherscore2(const FitModel& model, const UnitStore& units, int mode);
int fisherscore(const FitModel& model, const UnitStore& units);

// The log-likelihood at est.OccasionCov, est.TauBeta and est.Gammas, nothing else changed;
// -1e36 when it cannot be computed.
double loglikat(const UnitStore& units);

// Reads the persons into the built members of units, centres the level-2 and level-3 values,
// fills the sizes, OLS gammas, Z, the LOGLIN design and the starting Delta and tau(beta) (with
// their correction dialogues and, unless UNRESTRICTED:N, their report).
void startup(const FitModel& model, UnitStore& units);

// The correction of an unacceptable starting matrix: kind 1 Delta ("Tau(pi)"), 2 tau(beta)
// ("Tau(beta)"); code 1 zero the covariances, 2 by hand, 3 automatic, 4 quit, else the menu.
void fixtau(const FitModel& model, double* m, int n, int kind, int code);

// Fits the structured model `structure` (1-4) after the unrestricted one or in its place.
void fitremodel(const FitModel& model, const UnitStore& units, int structure);

// The sizes, derivative arrays and starting values of structure (1-4): the homogeneous model
// from the persons' residual vectors, the others from the homogeneous estimates.
void structuredsetup(int structure);
// Delta = Z TauPi Z' + Sigma(phi1) of structure at the current parameters.
void builddelta(int structure);
// The level-1 columns of derivmat, from column nt on, at the current level-1 parameters.
void covderivs(int structure, int nt);

// The standard errors of the current model's parameters into est.phise (empty when the
// information cannot be computed), as the final-results block shows them.
void standarderrors(const FitModel& model, const UnitStore& units);

// The D table of the listing: rows labelled with the occasion names.
void printdeltatable(const FitModel& model, const double* D);

// True when the n x n matrix inverts, has no negative variance, no correlation of magnitude 1
// and is positive definite.
bool acceptablecov(int n, const double* m);

}  // namespace nokt2
