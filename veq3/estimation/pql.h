// Penalized quasi-likelihood macro iterations of Bernoulli, binomial and Poisson outcomes: the
// pass control of a PQL run, the working outcome and weight of every level-1 record, the macro
// convergence test, the results heading and the variance-covariance files of the phases.
#pragma once
#include <vector>

namespace veq3 {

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
  // What the working data of the next pass are built from (pqlworkdata).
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

void resetpql();
// The record hook of the data pass in a PQL run: the linear pass checks the outcome against the
// trials or exposure and fits the proportion or rate; later passes replace y by the working
// outcome Z and multiply x and Z by the square root of the working weight.
void pqlrecord(long k, long j, const double* l2values, const double* rec, double* x, double& y);
// 1 when every gamma and every lower-triangle element of TauPi and TauBeta moved by no more than
// STOPMACRO, relatively, since the previous pass.
int checkconverge();
// The heading of a PQL pass's results (and the listing position they are written from); false
// when the pass writes no results (the linear pass without full output).
bool printresultshead();
// Before the starting values of a pass: gamma of a later pass from the previous one.
void pqlstartgammas();
// After the starting values of a pass: the taus of a later pass from the previous one, rescaled
// by 1/v^2 in the first PQL pass.
void pqlstarttaus();
// The macro step at the end of a pass (convergence, limit, phase switch, vcv files, next
// working data). Returns true when another pass follows.
bool pqlmacrostep();
// The model flags of the fixed-effect tables from the run and the pass.
void setreportflags();
// "gamvcpar.dat" from the robust covariance (population-average pass).
void writegamvcpar();
// "tauvc.dat": the rows of TauPi and TauBeta, the inverse information of the taus (with a
// Fisher pass), sigma2; mode "a+" when append is set, else a checked new file.
void writetauvc(bool append);
// A gamma file: the gammas, then the rows of cov * sigma2.
void writegamvc(const char* name, const std::vector<double>& cov, bool append);

}  // namespace veq3
