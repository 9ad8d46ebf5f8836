// The stages of one macro pass of the estimation driver.
#pragma once
#include <vector>

#include "common/em/emdriver.h"

#include "veq3/mdm/mdmfile.h"

namespace veq3 {

// Ends the run (code 100, with the listing's reason) when either level has no random coefficient.
void needrandomterms();
// Before the passes of a linear or PQL fit: what this version cannot fit ends the run (with its
// message), then the coefficient layout, the pass and PQL controls and the report flags; a model
// without random coefficients at a level or without fixed effects ends the run.
void beginfit();
// One pass of a fit: data pass, least squares and starting values (PQL passes after the first
// start from the previous pass), the heterogeneous check, the iterations and their results.
void fitpass();
// Work vectors of storeunit; AR (P0 x Q) and AW (P0 x F) hold the unit's designs afterwards.
struct UnitWork {
  std::vector<double> AW, C0A, C0AW, AR, C0AR, gadd, sadd;
};
// One level-2 unit's cross-products C0 (P0 x P0), b0 (P0) and y'y over its n records, with its
// level-2 design A (P0 x Q0) and its level-3 unit's design W (Q0 x F): added to level-3 unit k's
// sums and stored as a level-2 unit reduced to the random level-1 coefficients.
void storeunit(long k, int n, double yy, const UnitId& id2, const double* l2v, const double* A, const double* W,
               const double* C0, const double* b0, UnitWork& w);
void datapass();
void leastsquares();
// Starting values of sigma2, TauPi and TauBeta from the per-unit products.
void startvalues();
// The starting-value block of the listing, the tau checks and TauBeta again by moments.
void startingvaluesblock();

// What one pass over the units gives at the current estimates.
struct UnitPassResult {
  int ok = 1;            // 0: an M_j or D_k did not invert; -1: a TauPi_k did not invert
  double loglik = 0.0;
  double resid = 0.0, trace = 0.0;
  std::vector<double> Spi, Srr, SD, Suu;  // sums of the EM updates
  std::vector<double> Spik;               // heterogeneous phase: per level-3 unit J_k TauPi_k update
  std::vector<double> Gstar, gstar;       // GLS information and right side (times sigma2)
  std::vector<double> score, info;        // of (packed TauPi, packed TauBeta, sigma2)
};
// infotype 0 none, 1 outer products of the level-3 scores, 2 expected information.
UnitPassResult unitpass(int infotype);
// The posterior matrices of the last unit pass, divided by sigma2: per level-2 unit M_j^-1
// (P x P), per level-3 unit D_k^-1 (Q x Q), in unit order.
const std::vector<double>& posteriorl2();
const std::vector<double>& posteriorl3();
// GLS update of Gammas and gamcov from a pass; false when the information is unusable.
bool fisherinfo(const UnitPassResult& r);
// Heterogeneous tau(pi) needs enough level-2 units beside the level-3 parameters: otherwise the
// listing says so and the run ends (code 100).
void hetratiocheck();
// Before the iterations: the console notes, the Ctrl-C dialogue armed (stop request cleared).
void beginiterations();
// The results of a phase at an iteration (the last one, or every one in debug mode), as the
// iterations leave them for the listing: the estimates themselves are in est.
struct PhaseResults {
  int phase = 2;           // 1 heterogeneous tau(pi), 2 the homogeneous model
  int n = 0, itlimit = 0;  // the iteration and the iteration limit of the phase
  // Homogeneous phase with est.hasinfo: standard errors of tau(pi), tau(beta) and sigma2.
  std::vector<double> sepi, seb;
  double ses2 = 0.0;
  // Heterogeneous phase: the plain and the J_k-weighted average of the TauPi_k.
  std::vector<double> avg, wavg;
};
// The EM iterations with Fisher scoring and acceleration; their results go to the fit's observer.
// Returns why they ended (pass.itstop and pass.macrostop say it too).
veq::em::Stop emiterations();

}  // namespace veq3
