// The estimates of a three-level fit, the pass control of the estimation driver and the per-unit
// cross-products that the data pass leaves for the iterations (which never re-read level-1 data);
// the control of a PQL run and what the fixed-effect tables say of its estimates.
#pragma once
#include <string>
#include <vector>


namespace veq3 {

// The coefficient layout of the model, derived from ModelIndexArrays: level-1 coefficients in
// model order (intercept first, then the model's level-1 variables in variable order), their
// level-2 terms numbered over all coefficients, the fixed effects of each level-2 term.
struct ModelTerms {
  int P0 = 0, Q0 = 0, F = 0;        // all level-1 coefficients, level-2 terms, fixed effects
  int P = 0, Q = 0;                 // random ones (dimensions of TauPi and TauBeta)
  std::vector<int> l1slot;          // level-1 slot of coefficient c (0 = intercept)
  std::vector<int> l2nterms;        // terms of coefficient c
  std::vector<int> termcoef;        // coefficient of level-2 term q
  std::vector<int> termpred;        // level-2 predictor of term q (0 = INTRCPT2)
  std::vector<int> termfirst;       // first term of coefficient c
  std::vector<int> l3nterms;        // fixed effects of term q
  std::vector<int> gammaterm;       // level-2 term of fixed effect g
  std::vector<int> gammapred;       // level-3 predictor of fixed effect g (0 = INTRCPT3)
  // Equality constraints: the G fixed effects of the model as given (allterm, allpred as above),
  // of which F are kept. conmat (F x G, column-major) expresses every given gamma through the
  // kept ones; conmark[f] is 1 when kept gamma f stands for more than one given gamma; dropped[g]
  // is 1 for a given gamma represented by another. Without constraints G = F, conmat is empty.
  int G = 0;
  std::vector<int> allterm, allpred;
  std::vector<double> conmat;
  std::vector<int> conmark, dropped;
  std::vector<int> rand1;           // coefficient of random level-1 row i (TauPi order)
  std::vector<int> rand2;           // term of random level-2 row i (TauBeta order)
  int hasintercept = 1;
  // Equation sets (several in a multinomial run, coefficients set after set): the set of
  // coefficient c, whether set s has an intercept, the fixed flags of coefficient c and term q.
  int nsets = 1;
  std::vector<int> coefset, setintercept, fixed1, fixed2;
};

// Per level-2 unit (MDM order), reduced to the random level-1 coefficients (rows) and the
// random level-2 terms (columns): C = X'X, b = X'y, CA, CAW, C^-1 (first element missingval
// when singular) and the record count.
struct Level2Store {
  int P = 0, Q = 0, F = 0;
  int n2 = 0;
  std::vector<double> C, b, CA, CAW, Cinv;
  std::vector<double> L2V;            // the unit's level-2 values after centring
  std::vector<int> n;
  std::vector<double> idnum;          // level-2 IDs
  std::vector<std::string> idtext;
  void clear() { *this = Level2Store{}; }
  double* c(long j) { return C.data() + static_cast<size_t>(j) * P * P; }
  double* bv(long j) { return b.data() + static_cast<size_t>(j) * P; }
  double* ca(long j) { return CA.data() + static_cast<size_t>(j) * P * Q; }
  double* caw(long j) { return CAW.data() + static_cast<size_t>(j) * P * F; }
  double* cinv(long j) { return Cinv.data() + static_cast<size_t>(j) * P * P; }
  double* l2v(long j) { return L2V.data() + static_cast<size_t>(j) * n2; }
};

// Per level-3 unit: J_k, its first level-2 unit, records, S_k, s_k, S_kW_k, y'y, G_k, g_k.
struct Level3Store {
  std::vector<int> J, first, n;
  std::vector<double> S, s, SW, yy, G, g;
  std::vector<double> idnum;
  std::vector<std::string> idtext;
};

struct EstimationState {
  std::vector<double> gammas, taupi, taubeta;
  double sigma2 = 0.0;
  std::vector<double> gamcov;       // F x F, divided by sigma2
  std::vector<double> robcov;       // F x F, divided by sigma2; first element missingval: none
  std::vector<double> lsrobcov;     // least-squares stage, divided by sigma2(LS)
  std::vector<double> infoinv;      // R x R: packed TauPi, packed TauBeta, sigma2
  int hasinfo = 0;
  // Least squares.
  std::vector<double> lsgammas, lsgamcov;
  double lssigma2 = 0.0, lsloglik = 0.0;
  double loglik = 0.0;
  int iterations = 0;
  std::vector<double> reliab1, reliab2, chisq1, chisq2;
  int relunits2 = 0, relunits3 = 0, chiunits2 = 0, chiunits3 = 0;
  std::vector<int> df;              // 2F entries: degrees of freedom, then approximation flags
  // Starting values used: level-1 records, level-2 and level-3 units.
  int usable1 = 0, usable2 = 0, usable3 = 0;
  // Heterogeneous phase: TauPi_k per level-3 unit.
  std::vector<double> taupik;
  // Final E-step quantities: u-hat per level-3 unit, r-hat per level-2 unit.
  std::vector<double> uhat, rhat;
};

struct PassControl {
  int itstop = 0, macrostop = 0;
  // The likelihood had settled but the estimates could not be shown to have reached its maximum.
  int unconfirmed = 0;
  int phase = 2;
  int failcount = 0;
  long listingmark = -999;
  int macroiter = 0;
};

// The pass control of a PQL run (Bernoulli, binomial or Poisson outcome): which pass runs, the
// estimates of the previous pass, what the working data of the next pass are built from.
struct PqlControl {
  int firstpass = 0;     // the first (linear) pass is running
  int firstpql = 0;      // the first PQL pass after the linear one is next / running
  int popavg = 0;        // the population-average pass is running (or next)
  int popavgdone = 0;    // the population-average pass is the last
  int transition = 0;    // the unit-specific phase ended in this pass
  int macroconv = 0;
  bool limitraised = false;
  // Estimates of the previous pass (checkconverge) and of the unit-specific phase.
  std::vector<double> prevgammas, prevtaupi, prevtaubeta, usgammas;
  double fixsigma2 = 0.0;  // the run's FIXSIGMA2:, put back after the linear pass
  // Grand mean of the outcome over the linear pass (sum y / sum trials or exposure).
  double ysum = 0.0, nsum = 0.0;
  // What the working data of the next pass are built from (pqlworkstep).
  int workcalls = 0;       // calls so far; 0: the next pass is the linear one
  int trackmax = 0;
  int callmacroiter = 0;
  int callpopavg = 0;
  double ymax = -1.0;
  std::vector<double> gammas, taupi, taubeta, uhat, rhat;
  double sigma2 = 0.0;     // level-1 variance carried to the next pass
  bool laplacefiles = false;  // "tauvcl6.dat" and "gamvcl6.dat" were written by the Laplace-6 phase
};
extern PqlControl pql;

// What the passes of a PQL run keep for its result files: the working outcome of every level-1
// record of the current pass, in record order (with RESFIL1: only), and the fixed effects of the
// engines (empty: not run or failed).
struct PqlKept {
  std::vector<double> z, laplace, agq;
};
extern PqlKept pqlkept;

// What the fixed-effect tables say of a non-linear run's estimates: the outcome is Bernoulli,
// binomial or Poisson (odds or event-rate ratios, by the outcome family), and the results are
// the population-average ones or those of the initial linear stage.
struct ReportFlags {
  int nonlinear = 0, popavg = 0, linearstage = 0;
};
extern ReportFlags reportflags;

extern ModelTerms terms;
extern Level2Store l2store;
extern Level3Store l3store;
extern EstimationState est;
extern PassControl pass;
// Number of level-1 records in the analysis (after deletion).
extern long nrecords;

void resetestimation();

}  // namespace veq3
