// EM-Laplace estimation of Bernoulli and Poisson two-level models after the penalized
// quasi-likelihood iterations (LAPLACE:Y,n and EMLAPLACE<k>:Y,n): EM iterations whose E-step
// approximates each unit's posterior by a Laplace expansion (first order, the general second
// order, or for a single random intercept the closed-form terms up to order 6), and at
// convergence the sixth-order Laplace standard errors.
#pragma once
#include <vector>

#include "veq2/model/stagerecord.h"
#include "veq2/nonlinear/agq.h"

namespace veq2 {

// Iteration counters of the two engines: they start at 1 when the program starts, are shown in
// the reports and grow with every completed iteration (never reset within a process).
extern int emlapiter;
extern int emlapuviter;
// Most E-step passes over the units before an iteration gives up.
constexpr int kMaxEmPasses = 200;

// Per-iteration work of the E-step and the corrections: per unit L1_j, c_j, d_j (r), m_j (r),
// S2_j and w_j (scalar engine); per record the mean written to files mu (exp(eta) for Poisson),
// the expected mean m (times the exposure) and the expected mean Emu handed to the gamma step.
struct EmWork {
  int r = 0;
  std::vector<double> L1, c, d, m, w, S2;
  std::vector<double> mu, mexp, Emu;
};

// The results of the last EM-Laplace stage: valid once an iteration succeeded.
struct EmLapResults {
  int valid = 0, converged = 0, iterations = 0, haveses = 0;
  double loglik = 0.0;
  std::vector<double> gamma, T, Vg;  // Vg: the F x F dispersion of gamma
  std::vector<double> vgam;          // the variance vector printed (Var(gamma) or Laplace-6)
  std::vector<double> tause;         // f x f standard errors of T (Laplace-6), when haveses
  int wrotefiles = 0;                // "tauvcl.dat" and "gamvceml.dat" were written
};
extern EmLapResults emlapres;
void resetemlaplace();
// Third and fourth cumulants of a record given its mean: Bernoulli mu(1-mu)(1-2mu) and
// mu(1-mu)(1-6mu(1-mu)); Poisson m (the mean with its exposure) for both.
double kappa3(bool bern, double mu, double m);
double kappa4(bool bern, double mu, double m);

// First-order E-step: Newton passes of the modes u_j (est.u) until none moves by more than
// STOPMACRO:, D_j = H_j^-1 at the mode (est.D), L1_j, and per record mu (and Emu at order 1).
// 0 when a curvature matrix cannot be inverted (message in the listing) or the passes do not
// settle.
int emlaplacev0(const AgqData& d, int order, EmWork& w);
// Second-order corrections c_j, d_j, m_j of every unit and the expected means Emu.
void emlaplacetheta2(const AgqData& d, EmWork& w);
// One Fisher-scoring step of gamma with the expected means; Var(gamma) = B^-1 of the units'
// score cross-products into Vg (F x F). 0 when H or B cannot be used (message in the listing).
int emlaplacetheta1(const AgqData& d, const EmWork& w, std::vector<double>& Vg);

// The closed-form terms of a single random intercept (order 2 to 6) from v = v_j and S = the
// sum over the unit's records of the expected means; Bernoulli order 2 takes the sums of kappa3
// and kappa4 instead of S. Increments of c, d and w, and the numerator N of the Emu factor.
struct UvTerms {
  double dc = 0.0, dd = 0.0, dw = 0.0;
};
UvTerms laplaceincrement(int order, double v, double S);
double laplacenumerator(int order, double v, double S, double d, double w);
// Per unit all terms up to the order (2 .. 6), Emu rewritten by each.
void laplaceterms(const AgqData& d, int order, EmWork& w);

// The work of one iteration sized for the data.
EmWork newwork(const AgqData& d);
// Steps of one iteration of the general engine at the given order (1 or 2): the E-step, the
// corrections, T and the gamma step; l = the log-likelihood less c0. 0 failed (messages in the
// listing).
int emlaplacestep(const AgqData& d, int order, EmWork& w, std::vector<double>& Vg, double& l);
// One EM-Laplace iteration (general or single-random-intercept engine); 1 done (*out = the
// log-likelihood, report written), 0 failed (messages in the listing).
int emlaplace(int order, int printorder, const int* df, double* out);
int emlaplaceuv(int order, const int* df, double* out);

// The sixth-order Laplace standard errors at the current estimates: the variance vector of
// gamma (F) and the f x f standard errors of T. 0 computed, 1 not (message on the console).
int laplace6se(std::vector<double>& vgam, std::vector<double>& tause);

// The driver's stage: iterations until convergence or the count, then the model fit; on failure
// the PQL estimates are put back. The residual files are due from the estimates it leaves; then
// emlaplaceclose writes "tauvcl.dat" and "gamvceml.dat", the hypothesis tests and the state-file
// record.
StageEnd emlaplacestage();
void emlaplaceclose(const StageEnd& end);

}  // namespace veq2
