// Penalized quasi-likelihood macro iterations of Bernoulli, binomial and Poisson outcomes: the
// pass control of a PQL run, the working outcome and weight of every level-1 record, the macro
// convergence test, the results heading and the variance-covariance files of the phases.
#pragma once
#include <vector>

#include "veq3/model/estimstate.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

void resetpql();
// The record hook of the data pass in a PQL run: the linear pass checks the outcome against the
// trials or exposure and fits the proportion or rate; later passes replace y by the working
// outcome Z and multiply x and Z by the square root of the working weight.
void pqlrecord(long k, long j, const double* l2values, const double* rec, double* x, double& y);
// What the passes keep for the result files (pqlkept): forgotten at the start of a run; the
// working outcomes of the previous pass forgotten at the start of a macro pass; the working
// outcome Z of the next level-1 record of the pass (kept when RESFIL1 is on).
void pqlkeepreset();
void pqlkeepbegin();
void pqlkeepz(double z);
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
// What the end of a macro pass leaves for the result files.
struct MacroStep {
  bool papass = false;      // the pass was the population-average one
  bool transition = false;  // the unit-specific estimates are final: their residual files now,
                            // before the population-average pass (or an engine) replaces them
  std::vector<NlVcvFiles> enginefiles;  // the engines' variance-covariance files, in their order
};
// The end of a pass: convergence, the macro-iteration limit, the choice of the next pass.
MacroStep pqlmacroend();
// The move to the next pass (phase switch, the engines' phases, vcv files, next working data);
// the engines' own files are left in step.enginefiles. Returns true when another pass follows.
bool pqlmacronext(MacroStep& step);
// The model flags of the fixed-effect tables from the run and the pass.
void setreportflags();
// "gamvcpar.dat" from the robust covariance (population-average pass).
void writegamvcpar();
// "tauvc.dat": the rows of TauPi and TauBeta, the inverse information of the taus (with a
// Fisher pass), sigma2; mode "a+" when append is set, else a checked new file.
void writetauvc(bool append);
// A gamma file: the gammas, then the rows of cov * sigma2.
void writegamvc(const char* name, const std::vector<double>& cov, bool append);
// The centres of the quadrature from the last pass: u_k's posterior mean and covariance; r_j's
// posterior mean, its covariance sigma2 H_j given u_k and the slope -H_j (CA) of its mean in u_k.
// false when a covariance cannot be inverted.
bool agqcentres(AgqCentres& c);

}  // namespace veq3
