// Sixth- and eighth-order Laplace estimation of Bernoulli two-level models after the penalized
// quasi-likelihood iterations: the units' modes, the Laplace log-likelihoods and their unit
// scores, the scoring steps and the reports of the two stages. The evaluation of order 6 also
// gives the standard errors of the EM-Laplace stage, whose outcome may be Poisson (with exposure).
//
// theta = (gamma, vech T): the F gammas, then T's lower triangle row by row ((0,0), (1,0),
// (1,1), (2,0), ...). The level-1 records are the working data of the macro iterations (column
// 1 the outcome, then the level-1 predictors); u_j is est.u, overwritten with the modes.
#pragma once
#include <vector>

namespace veq2 {

// Derivatives in eta of the cumulant term of a record's log-likelihood: p = b1, w = b2,
// w3 = b3, ..., w9 = b9, the s-th derivatives of b(eta) = ft ln(1 + e^eta) (kind 1, Bernoulli or
// binomial with ft trials) or b(eta) = ft e^eta (kind 2, Poisson with exposure ft).
struct RecWeights {
  double p, w, w3, w4, w5, w6, w7, w8, w9;
};
RecWeights recweights(double eta, int kind, double ft);

// Process-wide state of the stages (never reset within a run): lapiter is the Laplace-6
// iteration counter, lap8iter the Laplace-8 one, lapdamp the damping added to the information
// matrix (-1.0: none).
extern int lapiter;
extern int lap8iter;
extern double lapdamp;
// Most mode sweeps in one search before the stage gives up.
constexpr int kMaxModeSweeps = 200;

// Results of a stage: estimates, the gamma and T blocks of H^-1 and the standard errors.
struct LapResults {
  int valid = 0;                 // some iteration wrote results
  std::vector<double> gamma, T;  // T f x f, column-major
  std::vector<double> vgamma;    // F x F
  std::vector<double> vtau;      // H x H (vech order)
  std::vector<double> tause;     // f x f standard errors of T
  double lik = 0.0;
  int wrotefiles = 0;            // the stage's variance-covariance files were written
};
extern LapResults lap6res, lap8res;

// Sums of one evaluation: the log-likelihood (less the driver's constant) and, when asked, the
// score q = sum s_j and H = sum s_j s_j' (G x G, column-major).
struct LapEval {
  double loglik = 0.0;
  std::vector<double> q, H;
  int sweeps = 0;
};

// Status of a mode search.
enum LapStatus { kLapOk = 0, kLapNoC = 1, kLapNoSettle = 3 };

// Mode sweeps at the current gamma and T until no mode moves by more than STOPMACRO: (at most
// kMaxModeSweeps), then the log-likelihood of the given order (6 or 8) and, with score, the
// unit scores. mark is the console character of a sweep with changes ('.' or ',').
int lapevaluate(int order, bool score, char mark, LapEval& out);

// Laplace-6 log-likelihood at the current gamma and T (0 when some unit's C cannot be computed
// or the modes do not settle; status, when given, tells which).
double laplaceinvc(int* status = nullptr);
// One Laplace-6 scoring iteration (mode 0) or the final results without a step (mode 1).
// Result: 0 done (also when the damping limit was reached), 1 a matrix could not be inverted or
// the modes did not settle, 2 no acceptable step, 3 the likelihood, score or step at the current
// estimates is not a finite number. A step whose likelihood is not a finite number is refused
// like one that lowers it.
int laplace(int mode, double* prevlik);
// Set by laplace when the damping limit ended the call.
extern int lapdamplimit;
// One Laplace-8 iteration: 1 a step was taken, 0 the stage cannot go on. When the estimates the
// last step reached have a lower likelihood than its start, or none, that step is halved (at
// most six times); failing that, the stage ends at the start of the last step, whose report is
// written again with the reason. Any other failure puts its message on the console and in the
// listing. resetlaplace8start forgets the last step (start of a stage).
int laplace8(double* lik);
void resetlaplace8start();

// The Laplace-6 and Laplace-8 stages of the driver (each only when asked and f > 0).
void laplacestages();
void resetlaplace();

// Writes a tau file (T, then the H x H tau dispersion) and a gamma file (gamma, then its
// F x F dispersion) of a stage's results.
void writelapvcv(const LapResults& r, const char* taufile, const char* gamfile, const char* mode);

}  // namespace veq2

namespace veq2 {

// The results of one Laplace iteration written from resultspos: heading with model ("Laplace-6
// Model") and headnum, T and its standard errors, T as correlations, reliabilities, the
// listing's likelihood line (already formatted), the fixed-effects tables; Hinv (G x G) gives
// the standard errors and is kept in keep with the estimates.
void lapresults(const char* model, int headnum, const std::vector<double>& Hinv, const char* likline,
                LapResults& keep);
// Writes text to the listing: in HTML without form feeds and with "<br>" line breaks, bold.
void laptext(const char* text, bool bold);
// The listing's write position (-999 for the console or no listing).
long laplistpos();

}  // namespace veq2

namespace veq2 {

// T acceptable as a covariance matrix after a step (invertible with a positive determinant, no
// negative variance, no impossible correlation, positive definite).
bool lapacceptabletau();
// gamma += the gamma part of delta; both halves of T += its vech part.
void lapstep(const std::vector<double>& delta);

}  // namespace veq2
